# Many switches in a row, and what a link meets in a long run: a round of switches of each kind
# (PPTP -> PPTP, PPTP -> L2TP, L2TP -> L2TP, L2TP -> PPTP) by the hot key, by orvalen-cli switch
# and by the window's own timer, each checked by the address the server side sees and a ping
# through the link; a server killed during a switch; NetworkManager restarted under a link; the
# base connection down and back; and, beside them, the same switches by a bare nmcli, for the
# ratio. Sourced by run after scenario.sh (whose checks it uses) and cli.sh.
#
# VM_SWITCHES (from scripts/vm-e2e --switches) is the count of each kind; every failed switch
# fails its step, after the round has gone on to show how many of the others passed.

SWITCHES=${VM_SWITCHES:-4}
# Each record: "WHO KIND METHOD MS OUTCOME" (who: program or bare; kind: pp, pl, ll, lp).
SWITCH_RECORDS=$VM_LOG/switches.tsv
SWITCH_KINDS="pp pl ll lp"

kind_name() {
  case $1 in
    pp) echo "PPTP -> PPTP" ;;
    pl) echo "PPTP -> L2TP" ;;
    ll) echo "L2TP -> L2TP" ;;
    lp) echo "L2TP -> PPTP" ;;
  esac
}

# protocol_of SERVER: pptp or l2tp, as the program's protocol choice names it.
protocol_of() {
  case $(server_field "$1" 2) in
    l2tp) echo l2tp ;;
    *) echo pptp ;;
  esac
}
kind_of() { echo "$(protocol_of "$1" | cut -c1)$(protocol_of "$2" | cut -c1)"; }

# The window's row and the management server's province of each server the round dials.
row_of() {
  case $1 in
    pptp-a) echo "$ROW_PPTP_A" ;;
    pptp-b) echo "$ROW_PPTP_B" ;;
    l2tp-a) echo "$ROW_L2TP_A" ;;
    l2tp-b) echo "$ROW_L2TP_B" ;;
  esac
}
province_of() {
  case $1 in
    pptp-a | pptp-b) echo PPTP ;;
    l2tp-a | l2tp-b) echo L2TP ;;
    pptp-chap) echo CHAP ;;
  esac
}

record_switch() { printf '%s\t%s\t%s\t%s\t%s\n' "$@" >>"$SWITCH_RECORDS"; }

# ping_through: the far end of the link answers a ping over it (the echo's address, which only
# the VPN servers have, routed through the link).
ping_through() {
  local i
  for i in 1 2 3; do
    ping -n -q -c 1 -W 3 "$ECHO_ADDRESS" >/dev/null 2>&1 && return 0
  done
  fail "no answer to a ping through the link ($(ppp_state | tr '\n' ';'))"
}

# server_of_link: the server whose pool the one ppp link's address is from.
server_of_link() {
  local address name
  address=$(ppp_state | awk '{ print $3 }')
  for name in $(echo "$VPN_SERVERS" | awk 'NF { print $1 }'); do
    [[ $address == "$(pool_prefix "$name")"* ]] && { echo "$name"; return; }
  done
}

# A link up, whichever server it is from: the link the checks compare the next one with.
settled_link() {
  [ "$(ppp_state | grep -c .)" -eq 1 ] || return 1
  LINK=$(ppp_state)
  LINK_SERVER=$(server_of_link)
}

# switch_once METHOD FROM TO: one switch by the hot key (key) or orvalen-cli (cli), timed from
# the press (or the command) to the link the program reports up, then checked; recorded as a
# program switch of its kind. False when it failed, its reason in why and its logs kept.
SWITCH_FAILURES=0
switch_once() {
  local method=$1 from=$2 to=$3 began up kind
  kind=$(kind_of "$from" "$to")
  why=""
  case $method in
    key)
      began=$(drive dial "$(protocol_of "$to")" "$(row_of "$to")") &&
        up=$(drive wait-up 150 2>&1) || why="no link came up after the hot key: $up"
      ;;
    cli)
      drive mark
      began=$(now)
      if cli_switch "$(province_of "$to")" "$to" "$(protocol_of "$to")"; then
        up=$(now)
      elif [ "$CLI_STATUS" -eq "$CLI_EXIT_FAILED" ]; then
        # orvalen-cli returns with the switch's first failed dial; the owner's reconnects go on,
        # as after the hot key, and which failures are allowed is judged below alike.
        up=$(drive wait-up 150 2>&1) ||
          why="orvalen-cli switch ended with $CLI_STATUS and no reconnect brought a link up: $up"
      else
        why="orvalen-cli switch ended with $CLI_STATUS"
      fi
      ;;
  esac
  if [ -z "$why" ]; then
    dial_failures_since "$began" >/dev/null && check_link "$to" && ping_through
  fi
  if [ -n "$why" ]; then
    SWITCH_FAILURES=$((SWITCH_FAILURES + 1))
    note "  FAILED: $(kind_name "$kind") by $method, $from -> $to: $why"
    record_switch program "$kind" "$method" 0 "failed: $why"
    record_failure "${began:-$(now)}" "switch-failure-$SWITCH_FAILURES.txt"
    # The next switch starts from whatever is up now.
    LINK=$(ppp_state)
    return 1
  fi
  record_switch program "$kind" "$method" "$(ms_between "$began" "$up")" ok
  note "  $(kind_name "$kind") by $method, $from -> $to: $(ms_between "$began" "$up") ms"
}

# The round: from a link on pptp-a, a cycle of one switch of each kind back to pptp-a, SWITCHES
# times; the cycles alternate between the hot key and orvalen-cli. It goes on after a failure
# (up to three) so that the table shows the others; any failure fails the step.
switch_round() {
  : >"$SWITCH_RECORDS"
  wait_until 30 cli_owner_answers || { fail "orvalen-cli finds no owner of the link (the window)"; return; }
  # To the start, untimed: the link on pptp-a.
  settled_link
  if [ "${LINK_SERVER:-}" != pptp-a ]; then
    drive dial pptp "$ROW_PPTP_A" >/dev/null && drive wait-up 150 >/dev/null && check_link pptp-a ||
      { fail "the round's first link, to pptp-a, did not come up: $why"; return; }
  fi
  local cycle method from to
  for ((cycle = 0; cycle < SWITCHES; cycle++)); do
    method=key
    [ $((cycle % 2)) -eq 1 ] && method=cli
    from=pptp-a
    for to in pptp-b l2tp-a l2tp-b pptp-a; do
      switch_once "$method" "$from" "$to"
      [ "$SWITCH_FAILURES" -lt 3 ] || { fail "three switches failed; the round stopped"; return; }
      from=$to
    done
  done
  [ "$SWITCH_FAILURES" -eq 0 ] || fail "$SWITCH_FAILURES switch(es) failed (switch-failure-*.txt)"
}

# The window's automatic switch: started again with it on (every 15 s, the shortest), on pptp-a's
# line (a new link to the same server each time), then on the L2TP province's line (whose best
# server alternates between l2tp-a and l2tp-b). PPTP first: the driver finds the PPTP box where a
# fresh window shows it. Each switch is timed from NetworkManager's record of the old
# link's hang-up (the timer leaves no mark of its own) to the link the program reports up.
TIMER_SECONDS=15
timer_switches() {
  local count=$(((SWITCHES + 2) / 3)) province row proto i up last began hung_up before after kind
  window_restarted "$TIMER_SECONDS" || return
  for province in PPTP L2TP; do
    if [ "$province" = L2TP ]; then row=$ROW_L2TP_ANY proto=l2tp; else row=$ROW_PPTP_A proto=pptp; fi
    # The first link on this line, by the hot key (not counted: it is the start).
    drive dial "$proto" "$row" >/dev/null &&
      last=$(drive wait-up 150 2>&1) && settled_link && ping_through ||
      { fail "the first link of the $province line did not come up: $last"; return; }
    for ((i = 0; i < count; i++)); do
      up=$(drive wait-up $((TIMER_SECONDS + 150)) 2>&1) ||
        { fail "the automatic switch brought no link up: $up"; record_failure "$last" timer-failure.txt; return; }
      # The timer cannot fire before its interval has passed since the last link came up.
      hung_up=$(awk -v t="$last" -v s="$TIMER_SECONDS" \
        '$1 > t + s - 1 && /audit: op="connection-(deactivate|delete)"/ { print $1; exit }' \
        "$VM_LOG/NetworkManager.log")
      began=${hung_up:-$(awk -v t="$last" -v s="$TIMER_SECONDS" 'BEGIN { printf "%.6f", t + s }')}
      before=$LINK_SERVER
      wait_until 15 settled_link_new "$LINK" ||
        { fail "after the automatic switch: $(ppp_state | tr '\n' ';')"; return; }
      after=$LINK_SERVER
      dial_failures_since "$began" >/dev/null && ping_through || { record_failure "$began" timer-failure.txt; return 1; }
      kind=$(kind_of "$before" "$after")
      record_switch program "$kind" timer "$(ms_between "$began" "$up")" ok
      note "  $(kind_name "$kind") by the timer, $before -> $after: $(ms_between "$began" "$up") ms"
      last=$up
    done
  done
}

# settled_link_new OLD: one ppp link, not OLD, its address answered by the echo through it.
settled_link_new() {
  local old=$1 answer
  settled_link || return 1
  [ "$LINK" != "$old" ] || return 1
  [ -n "$LINK_SERVER" ] || return 1
  answer=$(echo_address)
  [ "$answer" = "$(echo "$LINK" | awk '{ print $3 }')" ]
}

# window_restarted [SECONDS]: the window ended (its link taken down, its session ended on the
# server, as link_bench does) and started again, with the automatic switch every SECONDS or off.
window_restarted() {
  drive stop >/dev/null 2>&1
  # The window's next start writes its trace anew.
  cp "$VM_LOG/program.log" "$VM_LOG/program-before-restart.log"
  program_link_gone
  mgmt_command "end $VM_USER"
  LINK=""
  drive start "$@" || { fail "the window did not sign in again"; return 1; }
  wait_until 30 cli_owner_answers || fail "orvalen-cli finds no owner of the link after the restart"
}

# The window ended by a signal leaves its link up: taken down as a user would in nmcli.
program_link_gone() {
  nmcli -w 30 connection down id cdvpn >/dev/null 2>&1
  wait_until 15 eval '[ -z "$(ppp_state)" ]'
  wait_until 5 plugin_gone pptp
  wait_until 5 plugin_gone l2tp
}

# A server killed while the program dials it: once the old link is down and NetworkManager has
# been asked for the new one, every process of pptp-b ends. That dial must fail; the server starts
# again a few seconds later, and the program's reconnects (config.ini: 3) must end on it.
killed_during_switch() {
  local pressed killed failed up
  settled_link
  [ "${LINK_SERVER:-}" != pptp-b ] || { fail "the link is on pptp-b already"; return; }
  pressed=$(drive dial pptp "$ROW_PPTP_B") || { fail "the switch could not be asked for"; return; }
  wait_until 60 wait_activations "$pressed" 1 || { fail "the program did not dial pptp-b"; return; }
  killed=$(now)
  kill_server pptp-b KILL
  wait_until 10 eval '[ -z "$(ip netns pids pptp-b)" ]'
  figure "server killed during a switch: pptp-b killed after the press (ms)" "$(ms_between "$pressed" "$killed")"
  failed=$(drive wait-failure 120 2>&1) ||
    { fail "the dial to the killed server did not fail: $failed"; record_failure "$pressed" killed-during-switch.txt; return 1; }
  sleep 2
  start_server pptp-b && wait_until 60 server_ready pptp-b || { fail "pptp-b did not start again"; return; }
  up=$(drive wait-up 180 2>&1) ||
    { fail "no link after the server came back: $up; the program shows: $(drive status)"; record_failure "$pressed" killed-during-switch.txt; return 1; }
  check_link pptp-b && ping_through || return
  figure "server killed during a switch: link up to pptp-b after the kill (ms)" "$(ms_between "$killed" "$up")"
}

# NetworkManager ends (SIGTERM, as a package upgrade restarts it) with a link up, and starts
# again. Whether the link stays or ends with it, the program must hold a link to the same server
# afterwards, and a switch must work as before.
nm_restarted() {
  local pid stopped started old_server=${LINK_SERVER:-}
  settled_link || { fail "no link up before the restart"; return; }
  old_server=$LINK_SERVER
  local before=$LINK
  pid=$(pgrep -x NetworkManager) || { fail "NetworkManager does not run"; return; }
  drive mark
  stopped=$(now)
  kill -TERM "$pid"
  wait_until 30 eval "! kill -0 $pid 2>/dev/null" || { fail "NetworkManager did not end on SIGTERM"; return; }
  start_network_manager || { fail "NetworkManager did not start again"; return; }
  started=$(now)
  figure "NetworkManager restarted: down for (ms)" "$(ms_between "$stopped" "$started")"
  # The link again (the same one, or one the program dialed anew), to the same server.
  local deadline=$((${EPOCHREALTIME%.*} + 180))
  while :; do
    settled_link && [ "$LINK_SERVER" = "$old_server" ] &&
      [ "$(echo_address)" = "$(echo "$LINK" | awk '{ print $3 }')" ] && break
    [ "${EPOCHREALTIME%.*}" -lt "$deadline" ] ||
      { fail "no link to $old_server within 180 s: $(ppp_state | tr '\n' ';'); the program shows: $(drive status)"; record_failure "$stopped" nm-restart.txt; return 1; }
    sleep 1
  done
  if [ "$LINK" = "$before" ]; then
    figure "NetworkManager restarted: the link" "stayed up"
  else
    figure "NetworkManager restarted: the link" "ended; the program dialed again ($(ms_between "$stopped" "$(now)") ms after the stop)"
  fi
  ping_through || return
  # And the program still switches.
  local to=pptp-a
  [ "$old_server" = pptp-a ] && to=pptp-b
  switch_once key "$old_server" "$to" || { fail "the first switch after the restart: $why"; return 1; }
}

# The base connection down (no network) and back: the program sees its link end, and once the
# network is back its reconnects bring a link to the same server up. On a PPTP link: an L2TP
# server still holds the stale session of the link that went with the network, and traffic over
# the new session was seen not to flow within 10 s (client's xl2tpd: packets of the old tunnel).
no_network() {
  local down noticed back up server
  settled_link || { fail "no link up before the network went"; return; }
  server=$LINK_SERVER
  drive mark
  down=$(now)
  nmcli -w 30 connection down id lan >/dev/null || { fail "the base connection did not go down"; return; }
  noticed=$(drive wait-down 60 2>&1) || { fail "the program did not see its link end: $noticed"; return; }
  figure "no network: the program saw its link end after (ms)" "$(ms_between "$down" "$noticed")"
  sleep 3
  nmcli -w 30 connection up id lan >/dev/null || { fail "the base connection did not come back"; return; }
  back=$(now)
  up=$(drive wait-up 180 2>&1) ||
    { fail "no link after the network came back: $up; the program shows: $(drive status)"; record_failure "$down" no-network.txt; return 1; }
  LINK=""
  check_link "$server" && ping_through || return
  figure "no network: link up again after the network came back (ms)" "$(ms_between "$back" "$up")"
}

# The CHAP server offers CHAP-MD5 first. A profile that does not refuse CHAP (the program's before
# it wrote refuse-chap) takes it and fails, since MPPE's keys come only from MS-CHAP; the
# program's dial must reach MS-CHAPv2 and MPPE-128. What the server offered and agreed is read
# from its own pppd log.
chap_md5_first() {
  local address began log
  address=$(server_field pptp-chap 3)
  # A bare profile without refuse-chap: it must not come up (else the server offers no MD5).
  nmcli connection add type vpn con-name bare-chap autoconnect no vpn-type pptp \
    vpn.data "gateway=$address, user=$VM_USER, password-flags=0, require-mppe=yes" \
    vpn.secrets "password=$VM_PASSWORD" ipv4.never-default no >/dev/null ||
    { fail "the profile without refuse-chap could not be added"; return; }
  began=$(now)
  if nmcli -w 60 connection up id bare-chap >/dev/null 2>&1; then
    nmcli connection delete id bare-chap >/dev/null 2>&1
    fail "a profile that takes CHAP-MD5 came up: the server did not offer MD5 first"
    return
  fi
  nmcli connection delete id bare-chap >/dev/null 2>&1
  log=$(server_log pptp-chap)
  echo "$log" >"$VM_LOG/server-pptp-chap-pppd.log"
  echo "$log" | grep -q 'sent \[LCP ConfReq.*<auth chap MD5>' ||
    { fail "the server's first offer was not CHAP-MD5: $(echo "$log" | grep 'LCP ConfReq' | head -n 2)"; return; }
  figure "CHAP-MD5 first: a profile that takes CHAP-MD5 failed after (ms)" "$(ms_between "$began" "$(now)")"
  # The program's dial, through orvalen-cli (the window has no row for it on screen).
  drive mark
  began=$(now)
  cli_switch CHAP pptp-chap pptp || { fail "orvalen-cli switch to pptp-chap ended with $CLI_STATUS"; record_failure "$began" chap-md5-first.txt; return 1; }
  figure "CHAP-MD5 first: the program's switch to pptp-chap (ms)" "$(ms_between "$began" "$(now)")"
  LINK=""
  check_link pptp-chap && ping_through || return
  log=$(server_log pptp-chap)
  echo "$log" >"$VM_LOG/server-pptp-chap-pppd.log"
  # MS-CHAPv2 and MPPE-128 only the program's call can have agreed (the bare one took MD5).
  echo "$log" | grep -q 'rcvd \[LCP ConfAck.*<auth chap MS-v2>' ||
    { fail "the server agreed no MS-CHAPv2: $(echo "$log" | grep -E 'ConfAck|ConfNak' | tail -n 4 | tr '\n' ';')"; return; }
  echo "$log" | grep -q 'MPPE 128-bit' ||
    fail "the server did not turn MPPE-128 on: $(echo "$log" | grep -E 'MPPE|CCP' | tail -n 4 | tr '\n' ';')"
}

# server_log NAME: the pppd log the server keeps in its own namespace's /run/srv.
server_log() {
  nsenter -t "$(cat "$(server_pid_file "$1")")" -m cat /run/srv/pppd.log 2>/dev/null
}

# The same switches by a bare nmcli, after the program is gone and its secrets looked for: a
# cycle of the four kinds from pptp-a, max(3, SWITCHES / 2) times (it varies less than the
# program's mix of ways, and each cycle costs a minute of the emulated machine).
bare_round() {
  local cycles=$((SWITCHES / 2)) cycle from to ms
  [ "$cycles" -ge 3 ] || cycles=3
  [ "$SWITCHES" -ge "$cycles" ] || cycles=$SWITCHES
  program_link_gone
  bare_profiles || { fail "the bare profiles could not be added"; return; }
  bare_up pptp-a || { fail "bare: pptp-a did not come up"; bare_profiles_gone; return 1; }
  for ((cycle = 0; cycle < cycles; cycle++)); do
    from=pptp-a
    for to in pptp-b l2tp-a l2tp-b pptp-a; do
      if ms=$(bare_switch "$from" "$to"); then
        record_switch bare "$(kind_of "$from" "$to")" nmcli "$ms" ok
      else
        record_switch bare "$(kind_of "$from" "$to")" nmcli 0 failed
        fail "bare nmcli: $from -> $to failed"
        bare_down "$to"
        bare_profiles_gone
        return 1
      fi
      from=$to
    done
  done
  bare_down pptp-a
  bare_profiles_gone
}

# The table: per kind, the program's successes/attempts (and by which ways), its median and worst,
# the bare median and the ratio of the medians. Written to VM_LOG/switches.txt for the host.
switch_table() {
  {
    echo "switch round: $SWITCHES of each kind by the program (hot key, orvalen-cli switch, the"
    echo "window's timer), beside a bare nmcli down and up of the same kind in the same run"
    printf '  %-14s %9s %-22s %9s %9s %9s %7s\n' kind ok/tries "ways" "median" "worst" "bare med" ratio
    local kind
    for kind in $SWITCH_KINDS; do
      awk -F'\t' -v k="$kind" -v name="$(kind_name "$kind")" '
        function median(a, n,   i, j, t) {
          for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
          if (n == 0) return 0
          return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        }
        $2 != k { next }
        $1 == "program" { tries++; ways[$3]++; if ($5 == "ok") { p[++np] = $4; if ($4 > worst) worst = $4 } }
        $1 == "bare" && $5 == "ok" { b[++nb] = $4 }
        END {
          w = ""; for (m in ways) w = w (w == "" ? "" : " ") m ":" ways[m]
          pm = median(p, np); bm = median(b, nb)
          printf "  %-14s %9s %-22s %9d %9d %9d %7s\n", name, np "/" tries, w, pm, worst, bm, \
            (bm > 0 && np > 0 ? sprintf("%.2f", pm / bm) : "-")
        }' "$SWITCH_RECORDS"
    done
    echo "  (ms; the emulated machine is several times slower than real hardware: the ratios compare)"
  } | tee "$VM_LOG/switches.txt"
}
