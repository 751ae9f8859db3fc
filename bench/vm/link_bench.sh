#!/bin/bash
# Real links, how long they take: inside the emulated machine of scripts/vm-e2e (run there by its
# guest side, after the scenario, against the same servers), one run of each:
#   - the program: the switch hot key pressed to the new link up, for a first connect and for a
#     switch, PPTP and L2TP/IPsec; and the parts of that time its trace and the management
#     server's log show (hang-up, management-server calls, profile write and activation, the
#     negotiation NetworkManager does);
#   - beside each, a bare `nmcli connection up` of a profile of the same kind to the same server
#     (for a switch: `nmcli connection down` of the old one, the wait until its VPN plugin has left
#     the bus, then `up`), which is the negotiation no client can avoid.
# Prints the figures (and writes them to VM_LOG/bench.txt); asserts nothing.
set -u
. "$VM_GUEST/lib.sh"
. "$VM_GUEST/plan.sh"
. "$VM_GUEST/servers.sh"
. "$VM_GUEST/bare.sh"

drive() { "$VM_DRIVER" "$@"; }
trace=$VM_LOG/program.log
out=$VM_LOG/bench.txt
rows=()   # "label|program ms|bare ms"
parts=()  # "label|parts text"

# The first stamp at or after $1 of a line matching $2 in file $3.
stamp_after() { awk -v t="$1" -v re="$2" '$1 >= t && $0 ~ re { print $1; exit }' "$3"; }
# The last stamp at or before $2 (and after $1) of a line matching $3 in file $4.
last_stamp_between() {
  awk -v a="$1" -v b="$2" -v re="$3" '$1 >= a && $1 <= b && $0 ~ re { s = $1 } END { print s }' "$4"
}

# The pool a link's address belongs to: the server that gave it.
server_of() {
  local address=$1 name
  for name in $(echo "$VPN_SERVERS" | awk 'NF { print $1 }'); do
    [[ $address == "$(pool_prefix "$name")"* ]] && { echo "$name"; return; }
  done
}
link_address() { ip -o -4 addr show | awk '$2 ~ /^ppp/ { sub(/\/.*/, "", $4); print $4; exit }'; }

# program_dial LABEL PROTO ROW: press, wait for the link; sets DIAL_SERVER (whose pool the address
# is from) and DIAL_MS.
program_dial() {
  local label=$1 pressed up server
  pressed=$(drive dial "$2" "$3") || return 1
  up=$(drive wait-up 120) || return 1
  wait_until 15 eval '[ -n "$(link_address)" ]'
  server=$(server_of "$(link_address)")
  local total hangup calls activation negotiation gone best dialing
  total=$(ms_between "$pressed" "$up")
  # Hang-up done (the old link and its plugin gone), the last management-server call answered,
  # the activation asked of NetworkManager.
  gone=$(last_stamp_between "$pressed" "$up" 'Current Status is DISCONNECTED' "$trace")
  best=$(last_stamp_between "$pressed" "$up" 'GetMixedDialBestConnectServerInfoInRegion' "$VM_LOG/devserver.log")
  dialing=$(last_stamp_between "$pressed" "$up" 'NetworkManagerRas: dialing' "$trace")
  [ -n "$gone" ] || gone=$pressed
  hangup=$(ms_between "$pressed" "$gone")
  calls=$(ms_between "$gone" "${best:-$gone}")
  activation=$(ms_between "${best:-$gone}" "${dialing:-$up}")
  negotiation=$(ms_between "${dialing:-$up}" "$up")
  parts+=("$label|hang-up $hangup, management server $calls, profile write and activation $activation, NetworkManager to link up $negotiation")
  DIAL_SERVER=$server
  DIAL_MS=$total
}

# The program ended by a signal leaves its link up: take it down as a user would in nmcli.
program_gone() {
  drive stop >/dev/null 2>&1
  nmcli -w 30 connection down id cdvpn >/dev/null 2>&1
  wait_until 15 eval '[ -z "$(link_address)" ]'
  wait_until 5 plugin_gone pptp
  wait_until 5 plugin_gone l2tp
}

bench() {
  local first second
  note "benchmark: the program (a fresh start for each first connect)"
  program_gone
  mgmt_command "end $VM_USER"
  drive start || return 1
  program_dial "PPTP first connect" pptp 2 || return 1
  first=$DIAL_SERVER; local p_pptp_connect=$DIAL_MS
  program_dial "PPTP switch" pptp 3 || return 1
  second=$DIAL_SERVER; local p_pptp_switch=$DIAL_MS
  local pptp_first=$first pptp_second=$second
  program_gone
  mgmt_command "end $VM_USER"
  drive start || return 1
  program_dial "L2TP first connect" l2tp 5 || return 1
  first=$DIAL_SERVER; local p_l2tp_connect=$DIAL_MS
  program_dial "L2TP switch" l2tp 6 || return 1
  second=$DIAL_SERVER; local p_l2tp_switch=$DIAL_MS
  local l2tp_first=$first l2tp_second=$second
  program_gone

  note "benchmark: bare nmcli to the same servers"
  bare_profiles || return 1
  local b
  b=$(bare_connect "$pptp_first") || return 1
  rows+=("PPTP first connect ($pptp_first)|$p_pptp_connect|$b")
  b=$(bare_switch "$pptp_first" "$pptp_second") || return 1
  rows+=("PPTP switch ($pptp_first -> $pptp_second)|$p_pptp_switch|$b")
  bare_down "$pptp_second"
  b=$(bare_connect "$l2tp_first") || return 1
  rows+=("L2TP/IPsec first connect ($l2tp_first)|$p_l2tp_connect|$b")
  b=$(bare_switch "$l2tp_first" "$l2tp_second") || return 1
  rows+=("L2TP/IPsec switch ($l2tp_first -> $l2tp_second)|$p_l2tp_switch|$b")
  bare_down "$l2tp_second"
}

bench
status=$?
bare_profiles_gone
{
  echo "link benchmark: one run in the emulated machine (software emulation: times are several"
  echo "times those of real hardware; the ratios are what compares)"
  printf '  %-44s %12s %12s %7s\n' "" "program ms" "bare ms" "ratio"
  for r in "${rows[@]}"; do
    IFS='|' read -r label prog bare <<<"$r"
    printf '  %-44s %12s %12s %7s\n' "$label" "$prog" "$bare" \
      "$(awk -v p="$prog" -v b="$bare" 'BEGIN { if (b > 0) printf "%.2f", p / b }')"
  done
  echo "  the program's time, in parts (ms):"
  for r in "${parts[@]}"; do
    printf '    %-22s %s\n' "${r%%|*}:" "${r#*|}"
  done
  [ "$status" -eq 0 ] || echo "  (the benchmark stopped early: a dial failed)"
} | tee "$out"
exit "$status"
