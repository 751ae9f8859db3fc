# A bare `nmcli` beside the program: profiles of the same kind to the same servers, brought up and
# down by hand, which is the negotiation no client can avoid. Sourced after lib.sh, plan.sh and
# servers.sh by the switch round and the link benchmark.
#
# The reference profiles hold their secrets (nmcli's own agent answers the l2tp plugin's second
# request for them with none). They are written after the scenario has looked for the secrets in
# the machine's files, and deleted at the end.
BARE_SERVERS="pptp-a pptp-b l2tp-a l2tp-b"

bare_profiles() {
  local name kind address
  for name in $BARE_SERVERS; do
    kind=$(server_field "$name" 2)
    address=$(server_field "$name" 3)
    if [ "$kind" = pptp ]; then
      nmcli connection add type vpn con-name "bare-$name" autoconnect no vpn-type pptp \
        vpn.data "gateway=$address, user=$VM_USER, password-flags=0, require-mppe=yes, refuse-pap=yes" \
        vpn.secrets "password=$VM_PASSWORD" ipv4.never-default no >/dev/null
    else
      nmcli connection add type vpn con-name "bare-$name" autoconnect no vpn-type l2tp \
        vpn.data "gateway=$address, user=$VM_USER@VPN_1, password-flags=0, refuse-pap=yes, ipsec-enabled=yes, ipsec-psk-flags=0" \
        vpn.secrets "password=$VM_PASSWORD, ipsec-psk=$VM_PSK" ipv4.never-default no >/dev/null
    fi || return 1
  done
}

bare_profiles_gone() {
  local name
  for name in $BARE_SERVERS; do
    nmcli connection delete id "bare-$name" >/dev/null 2>&1
  done
}

bare_up() { nmcli -w 120 connection up id "bare-$1" >/dev/null; }

plugin_gone() {
  ! dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:org.freedesktop.NetworkManager.$1" 2>/dev/null |
    grep -q 'boolean true'
}

# bare_connect NAME: ms to link up.
bare_connect() {
  local began up
  began=$(now)
  bare_up "$1" || return 1
  up=$(now)
  ms_between "$began" "$up"
}

# bare_switch OLD NEW: ms from the start of the hang-up to the new link up.
bare_switch() {
  local began up kind
  kind=$(server_field "$1" 2)
  began=$(now)
  nmcli -w 30 connection down id "bare-$1" >/dev/null || return 1
  wait_until 3 plugin_gone "$kind"
  bare_up "$2" || return 1
  up=$(now)
  ms_between "$began" "$up"
}

bare_down() { nmcli -w 30 connection down id "bare-$1" >/dev/null 2>&1; wait_until 3 plugin_gone "$(server_field "$1" 2)"; }
