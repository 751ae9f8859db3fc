# Switches measured from the machine's side: for each pair of protocols, once hanging up first and
# once with the new line dialed beside the old link (the window's seamless setting), a probe every
# 10 ms to an address behind the tunnels tells how long nothing answered, and the servers' side
# counts the probes that arrived with the machine's real address (leaks). Prints one line each:
#
#   downtime PPTP->PPTP seamless: 120 ms, leaked 0 probes, switch 2900 ms
#
# into VM_LOG/seamless.txt (the host prints it). Fails on a leak, or on a switch that never had two
# links up, where the new line can be dialed beside the old one (every pair but L2TP->L2TP: the
# l2tp plugin carries one link). Then a server that refuses the account a second session: the
# switch must fall back to hanging up first and end there, or (where the refusal is not reported
# as one) keep the old link without a leak. Sourced by run after scenario.sh.
#
# The target is the address the servers' echo already has behind each tunnel (ECHO_ADDRESS, on
# each server's loopback). The same address is also put on the loopback of "wan", the base
# connection's gateway: a probe that leaves outside a tunnel follows the base default route there
# and is counted, where without it it would vanish unseen.

PROBE_PORT=7778
PROBE_INTERVAL_MS=10
SEAMLESS_DIR=$VM_LOG/seamless
SEAMLESS_OUT=$VM_LOG/seamless.txt
SEAMLESS_PIDS=/run/vm-e2e/seamless.pids
ANSWERERS="wan pptp-a pptp-b l2tp-a l2tp-b"
seamless_problems=()

seamless_drive() { "$VM_DRIVER" "$@"; }

ppp_count() { ip -4 -o addr show 2>/dev/null | awk '$2 ~ /^ppp/' | grep -c .; }

# only_link_of SERVER: exactly one ppp link, with an address from SERVER's pool.
only_link_of() {
  local links
  links=$(ip -4 -o addr show 2>/dev/null | awk '$2 ~ /^ppp/ { sub(/\/.*/, "", $4); print $4 }')
  [ "$(echo "$links" | grep -c .)" -eq 1 ] && [[ $links == "$(pool_prefix "$1")"* ]]
}

vpn_plugins_gone() {
  local kind
  for kind in pptp l2tp; do
    dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner "string:org.freedesktop.NetworkManager.$kind" 2>/dev/null |
      grep -q 'boolean true' && return 1
  done
  return 0
}

background() {
  "$@" &
  echo $! >>"$SEAMLESS_PIDS"
}

start_answerers() {
  mkdir -p "$SEAMLESS_DIR"
  ip -n wan addr replace "$ECHO_ADDRESS/32" dev lo || return
  local ns
  for ns in $ANSWERERS; do
    background ip netns exec "$ns" perl "$VM_GUEST/probe.pl" answer "$ECHO_ADDRESS" "$PROBE_PORT" \
      "$ns" >"$SEAMLESS_DIR/answered-$ns.log" 2>&1
  done
  # The links and what NetworkManager does with the routes, all along (events, not polling: the
  # emulated machine has no time to spare during a dial).
  background ip -ts -4 monitor route >"$SEAMLESS_DIR/route-monitor.log" 2>&1
  ip -4 -o monitor address > >(stamp >"$SEAMLESS_DIR/address-monitor.log") 2>&1 &
  echo $! >>"$SEAMLESS_PIDS"
}

stop_seamless_helpers() {
  local pid
  for pid in $(cat "$SEAMLESS_PIDS" 2>/dev/null); do
    kill "$pid" 2>/dev/null
  done
  rm -f "$SEAMLESS_PIDS"
  ip -n wan addr del "$ECHO_ADDRESS/32" dev lo 2>/dev/null
  return 0
}

# peak_links FROM TO: the most ppp links up at once in that time, from the address monitor's log
# (an address added to a ppp device, or deleted from one); LINKS_AT_FROM is how many were up at FROM.
peak_links() {
  awk -v a="$1" -v b="$2" -v n="$LINKS_AT_FROM" 'BEGIN { m = n }
    $1 >= a && $1 <= b && / ppp[0-9]+ +inet / { if ($2 == "Deleted") n--; else n++; if (n > m) m = n }
    END { print m }' "$SEAMLESS_DIR/address-monitor.log"
}

# The addresses and routes of the moment, for the record.
snapshot_routes() {
  {
    echo "## $1, at $EPOCHREALTIME"
    ip -4 -o addr show | awk '$2 ~ /^ppp/'
    echo "# ip -4 route show table all (without local and broadcast)"
    ip -4 route show table all | grep -v -E '^(local|broadcast) '
  } >>"$SEAMLESS_DIR/routes.txt"
}

# downtime_ms PROBE_FILE: the longest time between the sending of two probes answered through a
# tunnel (and from the first probe to the first answered, the last answered to the last probe).
downtime_ms() {
  awk '$1 == "s" { sent[$2] = $3; if (first == "") first = $3; last = $3; n = $2 + 1 }
    $1 == "r" && $4 != "wan" { ok[$2] = 1 }
    END { prev = first; max = 0
      for (i = 0; i < n; i++) if (i in ok) { if (sent[i] - prev > max) max = sent[i] - prev; prev = sent[i] }
      if (last - prev > max) max = last - prev
      printf "%d", max * 1000 }' "$1"
}

# leaked_probes FROM TO: probes the answerers saw from the machine's real address in that time.
leaked_probes() {
  cat "$SEAMLESS_DIR"/answered-*.log |
    awk -v a="$1" -v b="$2" -v me="$CLIENT_ADDRESS" '$1 >= a && $1 <= b && $2 == me' | grep -c .
}

# The program's own account of the switch since a time ("Switch downtime: ...").
program_downtime_since() {
  awk -v t="$1" '$1 >= t && /Switch downtime:/ { sub(/^[0-9.]* /, ""); print; exit }' "$VM_LOG/program.log"
}

# switch_end SINCE: the stamp of the first "Connection completed." in the trace since SINCE; false
# (at once) where the window said the switch failed and kept the old link.
switch_end() {
  awk -v t="$1" '$1 >= t && /Connection completed\./ { print $1; found = 1; exit }
    $1 >= t && /切换失败/ { exit } END { exit !found }' "$VM_LOG/program.log"
}
switch_ended() { awk -v t="$1" '$1 >= t && /Connection completed\.|切换失败/ { f = 1; exit } END { exit !f }' "$VM_LOG/program.log"; }

# measure TAG PROTO ROW SERVER: the probe running, the hot key dials the line of ROW; the new link
# must be SERVER's and the only one left. Sets MEASURED (the figures of the line), MEASURED_LEAKS,
# MEASURED_PEAK (the most ppp links at once), MEASURED_PRESSED and, when it is false (the switch
# did not end on SERVER), MEASURED_WHY.
measure() {
  local tag=$1 proto=$2 row=$3 server=$4
  local pressed="" up probe_file from to downtime switch_ms result=0
  tag=$(echo "$tag" | tr -c 'A-Za-z0-9\n' '-')
  probe_file=$SEAMLESS_DIR/probe-$tag.log
  MEASURED_WHY=""
  LINKS_AT_FROM=$(ppp_count)
  perl "$VM_GUEST/probe.pl" send "$ECHO_ADDRESS" "$PROBE_PORT" "$PROBE_INTERVAL_MS" >"$probe_file" &
  local probe_pid=$!
  # The old link answering first.
  sleep 1
  pressed=$(seamless_drive dial "$proto" "$row")
  if [ -z "$pressed" ]; then
    MEASURED_WHY="the switch could not be asked for"
  elif ! wait_until 120 switch_ended "$pressed" || ! up=$(switch_end "$pressed"); then
    MEASURED_WHY="no new link came up (the window shows: $(seamless_drive status))"
  elif ! snapshot_routes "$tag: the new link is up" || ! wait_until 30 only_link_of "$server"; then
    MEASURED_WHY="not one link of $server after the switch: $(ip -4 -o addr show | awk '$2 ~ /^ppp/ { print $2, $4 }' | tr '\n' ';')"
  fi
  [ -z "$MEASURED_WHY" ] || result=1
  # The new link answering alone for a while.
  sleep 1
  kill "$probe_pid" 2>/dev/null
  wait "$probe_pid" 2>/dev/null
  from=$(awk '$1 == "s" { print $3; exit }' "$probe_file")
  to=$(awk '$1 == "s" { t = $3 } END { print t }' "$probe_file")
  downtime=$(downtime_ms "$probe_file")
  MEASURED_LEAKS=$(leaked_probes "$from" "$(awk -v t="$to" 'BEGIN { printf "%.6f", t + 0.5 }')")
  MEASURED_PEAK=$(peak_links "$from" "$to")
  MEASURED_PRESSED=$pressed
  switch_ms=failed
  [ "$result" -eq 0 ] && switch_ms="$(ms_between "$pressed" "$up") ms"
  MEASURED="$downtime ms, leaked $MEASURED_LEAKS probes, switch $switch_ms"
  {
    echo "$tag: probes sent $(grep -c '^s ' "$probe_file"), answered through a tunnel $(awk '$1 == "r" && $4 != "wan"' "$probe_file" | grep -c .), most ppp links at once $MEASURED_PEAK"
    [ -n "$pressed" ] && echo "  the program: $(program_downtime_since "$pressed")"
    [ -z "$MEASURED_WHY" ] || echo "  $MEASURED_WHY"
  } >>"$SEAMLESS_DIR/record.txt"
  return "$result"
}

# report PAIR MODE: the line of the last measure, in the form other tools read.
report() {
  local line="downtime $1 $2: $MEASURED"
  echo "$line" >>"$SEAMLESS_OUT"
  echo "$line" >>"$SEAMLESS_DIR/record.txt"
  note "  $line"
}

# plugin_ran_out SINCE: NetworkManager gave up on the l2tp plugin's 10 s for IPsec since then.
plugin_ran_out() {
  awk -v t="$1" '$1 >= t && /vpn\[.*failed to connect: .Timeout was reached/ { f = 1 } END { exit !f }' \
    "$VM_LOG/NetworkManager.log"
}

# kept_link_since SINCE: the window said since then that a switch failed and kept the old link.
kept_link_since() { awk -v t="$1" '$1 >= t && /切换失败/ { f = 1 } END { exit !f }' "$VM_LOG/program.log"; }

# switch_pair PAIR MODE PROTO ROW SERVER: measured and reported; a switch that did not end on
# SERVER is a problem, and ends the sequence (the next switch starts from SERVER). NetworkManager
# gives the l2tp plugin 10 s to bring IPsec up, which the emulated machine, busy with the probe,
# can miss: a seamless switch then keeps the old link and does not dial again by itself, and is
# asked again, twice. After a third such failure (or one of a switch that hung up first and whose
# reconnects did not come up in time) the pair is reported failed, the sequence ends there
# (false), and the run does not fail for it (as the scenario takes those failures).
switch_pair() {
  local attempt=1 status
  while :; do
    measure "$1-$2-$attempt" "$3" "$4" "$5"
    status=$?
    [ "$status" -ne 0 ] && plugin_ran_out "$MEASURED_PRESSED" || break
    echo "$1 $2: the l2tp plugin's 10 s ran out (attempt $attempt)" >>"$SEAMLESS_DIR/record.txt"
    note "  $1 $2: NetworkManager's 10 s for the l2tp plugin ran out (attempt $attempt)"
    if [ "$attempt" -ge 3 ] || ! kept_link_since "$MEASURED_PRESSED"; then
      report "$1" "$2"
      return 1
    fi
    attempt=$((attempt + 1))
  done
  report "$1" "$2"
  [ "$status" -eq 0 ] || seamless_problems+=("$1 $2: $MEASURED_WHY")
  return "$status"
}

# The window again, signed in afresh, with seamless switching on (1) or off (0), and no link.
restart_window() {
  seamless_drive stop >/dev/null 2>&1
  [ -f "$VM_LOG/program.log" ] && cp "$VM_LOG/program.log" "$SEAMLESS_DIR/program-before-$1.log"
  local entry
  for entry in cdvpn cdvpn2; do
    nmcli -w 30 connection down id "$entry" >/dev/null 2>&1
  done
  wait_until 20 eval '[ "$(ppp_count)" -eq 0 ]'
  wait_until 10 vpn_plugins_gone
  mgmt_command "end $VM_USER"
  VM_SEAMLESS=$1 seamless_drive start
}

# fell_back_since SINCE: the program made a switch again by hanging up first since then, its new
# line having failed beside the link (691 or 800: the l2tp plugin's 10 s running out gives 800).
fell_back_since() {
  awk -v t="$1" '$1 >= t && /The new line failed beside the link/ { f = 1 } END { exit !f }' \
    "$VM_LOG/program.log"
}

# check_seamless PAIR: a seamless switch of a pair that can keep two links: it did, and leaked
# nothing. False, with a note and no problem, where the program fell back to hanging up first
# (its trace says so): the sign-in's later switches may then hang up first too, so the sequence
# ends there, as after the l2tp plugin's time running out.
check_seamless() {
  if fell_back_since "$MEASURED_PRESSED"; then
    echo "$1 seamless: the new line failed beside the link; the program hung up first" >>"$SEAMLESS_DIR/record.txt"
    note "  $1 seamless: the new line failed beside the link; the program hung up first instead"
    return 1
  fi
  [ "$MEASURED_PEAK" -ge 2 ] ||
    seamless_problems+=("$1 seamless: never two links at once (the old link went first)")
  [ "$MEASURED_LEAKS" -eq 0 ] ||
    seamless_problems+=("$1 seamless: $MEASURED_LEAKS probes left with the machine's real address")
  return 0
}

# pairs MODE: from pptp-a, each pair once: P->P, P->L, L->L, L->P. True while every switch ended on
# its server (the next one starts from it).
pairs() {
  local mode=$1
  seamless_drive dial pptp "$ROW_PPTP_A" >/dev/null && seamless_drive wait-up 120 >/dev/null &&
    wait_until 15 only_link_of pptp-a ||
    { seamless_problems+=("$mode: the first link to pptp-a did not come up"); return 1; }
  switch_pair "PPTP->PPTP" "$mode" pptp "$ROW_PPTP_B" pptp-b || return
  if [ "$mode" = seamless ]; then check_seamless "PPTP->PPTP" || return; fi
  switch_pair "PPTP->L2TP" "$mode" l2tp "$ROW_L2TP_A" l2tp-a || return
  if [ "$mode" = seamless ]; then check_seamless "PPTP->L2TP" || return; fi
  switch_pair "L2TP->L2TP" "$mode" l2tp "$ROW_L2TP_B" l2tp-b || return
  switch_pair "L2TP->PPTP" "$mode" pptp "$ROW_PPTP_A" pptp-a || return
  if [ "$mode" = seamless ]; then check_seamless "L2TP->PPTP" || return; fi
  return 0
}

# refuse_second_session SERVER: while the account has a session on any other server (a ppp link
# in that server's namespace), SERVER's pppd finds another password for it, so it refuses the
# login (pppd reads its chap-secrets at each login: no server restart).
refuse_second_session() {
  local server=$1 elsewhere refusing=0 name others
  others=$(echo "$VPN_SERVERS" | awk -v s="$server" 'NF && $1 != s { print $1 }')
  while :; do
    elsewhere=0
    for name in $others; do
      ip -n "$name" -o link show 2>/dev/null | grep -q ': ppp' && { elsewhere=1; break; }
    done
    if [ "$elsewhere" != "$refusing" ]; then
      if [ "$elsewhere" -eq 1 ]; then
        set_server_password "$server" "elsewhere$(random_text 10)"
      else
        set_server_password "$server" "$VM_PASSWORD"
      fi
      refusing=$elsewhere
      echo "$EPOCHREALTIME $server refuses a second session: $refusing" >>"$SEAMLESS_DIR/refusals.log"
    fi
    sleep 0.1
  done
}

# refused PROTO ROW SERVER OLD PAIR: a seamless switch, from a link to OLD, to a server that
# refuses the second session. Either the program took the refusal for one and fell back to hanging
# up first, ending on SERVER; or the refusal came as another failure (NetworkManager's pptp plugin
# reports a refused login as a failed connect, the program's 800) and the window kept the old link,
# which went on carrying the traffic: nothing leaked. Anything else (no link, a leak) is a problem.
refused() {
  local proto=$1 row=$2 server=$3 old=$4 pair=$5 refuser status
  refuse_second_session "$server" &
  refuser=$!
  wait_until 10 grep -s -q "$server refuses a second session: 1" "$SEAMLESS_DIR/refusals.log"
  measure "$pair-refused" "$proto" "$row" "$server"
  status=$?
  kill "$refuser" 2>/dev/null
  wait "$refuser" 2>/dev/null
  set_server_password "$server" "$VM_PASSWORD"
  if [ "$status" -eq 0 ]; then
    report "$pair" "seamless (refused, fell back)"
    return 0
  fi
  if kept_link_since "$MEASURED_PRESSED" && only_link_of "$old"; then
    report "$pair" "seamless (refused, kept the old link)"
    [ "$MEASURED_LEAKS" -eq 0 ] ||
      seamless_problems+=("$pair refused: $MEASURED_LEAKS probes left with the machine's real address while the old link was kept")
    return 0
  fi
  report "$pair" "seamless (refused)"
  seamless_problems+=("$pair refused: neither fell back nor kept the old link: $MEASURED_WHY")
  return 1
}

# The refusal, from the link that is up (pptp-a where every pair went through): to pptp-b, or to
# pptp-a from pptp-b.
refuse_from_link() {
  local from=PPTP old=pptp-a
  if only_link_of pptp-b; then
    old=pptp-b
    refused pptp "$ROW_PPTP_A" pptp-a pptp-b "PPTP->PPTP"
    return
  fi
  only_link_of l2tp-a && { from=L2TP old=l2tp-a; }
  only_link_of l2tp-b && { from=L2TP old=l2tp-b; }
  refused pptp "$ROW_PPTP_B" pptp-b "$old" "$from->PPTP"
}

seamless_switches() {
  : >"$SEAMLESS_OUT"
  rm -f "$SEAMLESS_PIDS"
  seamless_problems=()
  start_answerers || { fail "the probe's answerers could not be started"; return; }
  # A pair that could not be measured (see switch_pair) ends its sequence, not the others.
  local status=0
  restart_window 0 || status=1
  [ "$status" -eq 0 ] && pairs ordered
  [ "$status" -eq 0 ] && { restart_window 1 || status=1; }
  [ "$status" -eq 0 ] && { pairs seamless; refuse_from_link || status=1; }
  seamless_drive stop >/dev/null 2>&1
  nmcli -w 30 connection down id cdvpn >/dev/null 2>&1
  nmcli -w 30 connection down id cdvpn2 >/dev/null 2>&1
  stop_seamless_helpers
  [ "$status" -eq 0 ] && [ "${#seamless_problems[@]}" -eq 0 ] && return 0
  [ "${#seamless_problems[@]}" -gt 0 ] || seamless_problems+=("the window could not be started again")
  fail "$(printf '%s; ' "${seamless_problems[@]}")"
}

run_seamless() {
  step "switches measured: downtime and leaks, hanging up first and seamless" seamless_switches
}
