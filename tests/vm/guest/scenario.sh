# The scenario: the program signs in to the management server in the namespace "mgmt", dials the
# guest's PPTP and L2TP/IPsec servers through NetworkManager and switches between them. Each check
# reads the system (the ppp interfaces, the address echo through the tunnel, the servers' and
# NetworkManager's logs); the program is run only through VM_DRIVER. Sourced by run.

# The window's rows of the management server's data (servers.sh).
ROW_PPTP_A=2
ROW_PPTP_B=3
ROW_L2TP_ANY=4
ROW_L2TP_A=5
ROW_L2TP_B=6
ROW_CLEAR=8

drive() { "$VM_DRIVER" "$@"; }

# The PPP links up now, "NAME INDEX ADDRESS" a line.
ppp_state() {
  ip -o -4 addr show 2>/dev/null | awk '$2 ~ /^ppp/ { sub(/:$/, "", $1); sub(/\/.*/, "", $4); print $2, $1, $4 }'
}

LINK=""  # "NAME INDEX ADDRESS" of the link the last check found

one_link_in() {
  local links
  links=$(ppp_state)
  [ "$(echo "$links" | grep -c .)" -eq 1 ] && [[ $(echo "$links" | awk '{ print $3 }') == "$1"* ]]
}

# check_link SERVER: exactly one ppp interface, its address from SERVER's pool, the echo through
# the tunnel answering that address, and the link found before gone.
check_link() {
  local server=$1 prefix before=$LINK address answer
  prefix=$(pool_prefix "$server")
  wait_until 15 one_link_in "$prefix" ||
    { fail "expected one ppp link with an address of $server ($prefix*), have: $(ppp_state | tr '\n' ';')"; return; }
  LINK=$(ppp_state)
  address=$(echo "$LINK" | awk '{ print $3 }')
  # The old interface goes once its pppd has ended, which the old link's plugin does in its own
  # time: an L2TP plugin that stops takes 1.4-3 s, and a PPTP dial does not wait for it.
  if [ -n "$before" ]; then
    local index=${before#* }
    index=${index%% *}
    [ "$LINK" != "$before" ] && wait_until 10 eval "! ip -o link show | grep -q '^$index: '" ||
      { fail "the old link ($before) is still there"; return; }
  fi
  answer=""
  wait_until 10 eval 'answer=$(echo_address); [ -n "$answer" ]'
  [ "$answer" = "$address" ] ||
    { fail "the echo through the tunnel answered \"$answer\", the link's address is $address"; return; }
  note "  link $LINK; the echo answers $answer"
}

sign_in() {
  drive start || { fail "the program did not sign in and show its lines"; drive screenshot sign-in; return 1; }
  drive screenshot signed-in
}

# The VPN activations that failed since a time, as "was STATE" words, one a line.
failed_activations_since() {
  awk -v t="$1" '$1 >= t && /vpn\[.*set state: failed \(was / { sub(/.*set state: failed \(/, ""); sub(/\).*/, ""); print }' \
    "$VM_LOG/NetworkManager.log"
}

# Failed dials a slow emulated machine causes: NetworkManager gives the l2tp plugin 10 s to bring
# IPsec up, and then the program's reconnect dials again. Any other failure fails the step, among
# them the one of a switch that meets the old link's plugin still stopping ("failed (was
# need-auth)").
dial_failures_since() {
  local since=$1 failed timeouts
  failed=$(failed_activations_since "$since" | grep -c .)
  timeouts=$(awk -v t="$since" '$1 >= t && /vpn\[.*failed to connect: .Timeout was reached/' \
    "$VM_LOG/NetworkManager.log" | grep -c .)
  if failed_activations_since "$since" | grep -q 'need-auth'; then
    fail "a dial failed while NetworkManager waited for its secrets (failed (was need-auth))"
    return
  fi
  [ "$failed" -le "$timeouts" ] ||
    { fail "$failed dial(s) failed, $timeouts of them by the plugin's 10 s: $(failed_activations_since "$since" | tr '\n' ' ')"; return; }
  echo "$failed"
}

# connect PROTO ROW SERVER LABEL: the hot key dials the line of ROW; the link must come from SERVER.
connect() {
  local proto=$1 row=$2 server=$3 label=$4 pressed up failures
  pressed=$(drive dial "$proto" "$row") || { fail "the switch could not be asked for"; return; }
  up=$(drive wait-up 150 2>&1) ||
    { fail "no link came up: $up; the program shows: $(drive status)"; drive screenshot failed; return 1; }
  failures=$(dial_failures_since "$pressed") || return
  check_link "$server" || return
  figure "$label, key to link up (ms)" "$(ms_between "$pressed" "$up")"
  [ "$failures" -eq 0 ] || figure "$label: dials that ran out of NetworkManager's 10 s first" "$failures"
}

# The program's dial attempts since a time, as NetworkManager saw them.
activations_since() {
  awk -v t="$1" '$1 >= t && /audit: op="connection-activate"/' "$VM_LOG/NetworkManager.log" | grep -c .
}

# The state changes NetworkManager signalled since a time: "TIME member STATE REASON" a line.
nm_signals_since() {
  awk -v t="$1" '$1 >= t && /member=(VpnStateChanged|StateChanged)/ { stamp = $1; m = $0;
      sub(/.*member=/, "", m); sub(/[ ;].*/, "", m); want = 2; vals = ""; next }
    want > 0 && /uint32/ { vals = vals " " $NF; if (--want == 0) print stamp, m vals }' \
    "$VM_LOG/nm-signals.log"
}

# What NetworkManager and pppd said about the dials since a time, for the record.
record_failure() {
  local since=$1 name=$2
  {
    echo "--- NetworkManager (VPN and active connection states, reasons)"
    awk -v t="$since" '$1 >= t' "$VM_LOG/NetworkManager.log" |
      grep -E 'vpn|VPN|active-connection|state change|reason|failed|pptp|l2tp' | head -n 80
    echo "--- pppd and pptp (syslog)"
    grep -E 'pppd|pptp|MPPE|CCP|LCP' "$VM_LOG/syslog" | tail -n 40
    echo "--- NetworkManager's signals: VpnStateChanged (state, reason), Active.StateChanged (state, reason)"
    nm_signals_since "$since"
    echo "--- the ppp interfaces now"
    ip -o addr show 2>/dev/null | grep ppp
    ip -o link show 2>/dev/null | grep ppp
    echo "--- the program: $(drive status)"
  } >"$VM_LOG/$name"
}

# The program's dial attempts since a time, as NetworkManager saw them.
wait_activations() { [ "$(activations_since "$1")" -ge "$2" ]; }

# A PPTP server without MPPE: the dial must fail (no clear-text link); what NetworkManager, pppd
# and the program said is kept for the record.
no_mppe() {
  local pressed failed
  pressed=$(drive dial pptp "$ROW_CLEAR") || { fail "the switch could not be asked for"; return; }
  failed=$(drive wait-failure 120 2>&1) || { fail "no failure was reported: $failed"; return; }
  sleep 3
  record_failure "$pressed" no-mppe-failure.txt
  figure "PPTP to a server without MPPE: the program's error code" "${failed#* }"
  figure "PPTP to a server without MPPE: NetworkManager's VpnStateChanged (state reason)" \
    "$(nm_signals_since "$pressed" | awk '$2 == "VpnStateChanged" { print $3, $4 }' | tr '\n' ';')"
  [ -z "$(ppp_state)" ] || fail "a link is up to a server without MPPE: $(ppp_state)"
}

# A password the server refuses: the failure is shown with its code, and the program dials again
# only as often as config.ini's auto_connect_time (3) allows, then stops.
wrong_password() {
  local pressed failed code count
  set_server_password pptp-b "wrong$(random_text 10)" || { fail "the server's password could not be changed"; return; }
  pressed=$(drive dial pptp "$ROW_PPTP_B") || { fail "the switch could not be asked for"; return; }
  failed=$(drive wait-failure 120 2>&1) || { fail "no failure was reported: $failed"; return; }
  code=${failed#* }
  # The three reconnects wait 3, 6 and 12 s; a fifth dial would follow the fourth within 24 s.
  wait_until 150 wait_activations "$pressed" 4 || { fail "only $(activations_since "$pressed") dials in 150 s"; return; }
  sleep 35
  count=$(activations_since "$pressed")
  record_failure "$pressed" wrong-password-failure.txt
  set_server_password pptp-b "$VM_PASSWORD"
  figure "wrong password: the program's error code, dials" "$code $count"
  figure "wrong password: NetworkManager's VpnStateChanged (state reason)" \
    "$(nm_signals_since "$pressed" | awk '$2 == "VpnStateChanged" { print $3, $4 }' | sort -u | tr '\n' ';')"
  # 691 when NetworkManager says the login failed (reason 10). Its pptp plugin may report the
  # server's refusal as a failed connect instead, which no client can tell apart: then the
  # program's code is recorded, not judged.
  if nm_signals_since "$pressed" | grep -q 'VpnStateChanged 6 10$'; then
    [ "$code" = 691 ] || { fail "NetworkManager reported a failed login, the program shows $code, not 691"; return; }
  else
    note "  NetworkManager did not report a failed login"
  fi
  [ "$count" -eq 4 ] || { fail "$count dials for a wrong password, not 1 and 3 reconnects"; return; }
  [ -z "$(ppp_state)" ] || fail "a link is up with a wrong password: $(ppp_state)"
}

# The line of the whole L2TP province: its best server is whichever of the two the management
# server handed out less often. Whichever it is, it is killed (its daemons end as on a shutdown);
# the program's reconnects ask for the best server again and must end on the other one.
killed_server() {
  local pressed up address victim other killed noticed
  pressed=$(drive dial l2tp "$ROW_L2TP_ANY") || { fail "the switch could not be asked for"; return; }
  up=$(drive wait-up 150 2>&1) || { fail "no link came up: $up"; return; }
  dial_failures_since "$pressed" >/dev/null || return
  address=$(ppp_state | awk '{ print $3 }')
  victim=l2tp-a other=l2tp-b
  [[ $address == "$(pool_prefix l2tp-b)"* ]] && victim=l2tp-b other=l2tp-a
  check_link "$victim" || return
  killed=$(now)
  kill_server "$victim" TERM
  noticed=$(drive wait-down 120 2>&1) || { fail "the program did not notice the server's end: $noticed"; return; }
  figure "server killed: the program saw its link end after (ms)" "$(ms_between "$killed" "$noticed")"
  up=$(drive wait-up 180 2>&1) || { fail "no reconnect: $up; the program shows: $(drive status)"; return; }
  check_link "$other" || return
  figure "server killed: link up again, to $other, after (ms)" "$(ms_between "$killed" "$up")"
  # Back for what follows.
  start_server "$victim" && wait_until 60 server_ready "$victim" || fail "$victim did not start again"
}

# Every file of the guest (not the host's tree, not /proc, /sys, /dev), the program's trace among
# them: the password nowhere; the pre-shared key only in config.ini's VPN/pre_shared_key, where
# the user set it. The servers' own copies are on tmpfs mounts of their namespaces, which this
# namespace does not see.
secrets_nowhere() {
  drive stop
  local config=/var/lib/vm-e2e/home/data/Orvalen/config.ini found psk64
  psk64=$(printf '%s' "$VM_PSK" | base64)
  # The guest's own file systems: the root and the tmpfs mounts (not the host's tree over 9p).
  found=$(find / /run /tmp /dev/shm -xdev -path /run/netns -prune -o -type f -print0 |
    xargs -0 grep -l -a -F -e "$VM_PASSWORD" -e "$VM_PSK" -e "$psk64" 2>/dev/null |
    grep -v -x -F "$config")
  [ -z "$found" ] || { fail "a secret is in: $(echo "$found" | tr '\n' ' ')"; return; }
  grep -q -F "$VM_PASSWORD" "$config" && { fail "config.ini holds the password in plain text"; return; }
  [ "$(grep -c -F "$VM_PSK" "$config")" -eq 1 ] || fail "config.ini does not hold the key once"
}

run_scenario() {
  step "sign in (the window, its remembered login)" sign_in &&
    step "PPTP: connect to pptp-a (which requires MPPE-128)" \
      connect pptp "$ROW_PPTP_A" pptp-a "PPTP connect" &&
    step "PPTP: switch to pptp-b (which requires MPPE-128)" \
      connect pptp "$ROW_PPTP_B" pptp-b "PPTP -> PPTP switch" &&
    step "L2TP/IPsec: switch from PPTP to l2tp-a" \
      connect l2tp "$ROW_L2TP_A" l2tp-a "PPTP -> L2TP switch" &&
    step "L2TP/IPsec: switch to l2tp-b" connect l2tp "$ROW_L2TP_B" l2tp-b "L2TP -> L2TP switch 1" &&
    step "L2TP/IPsec: switch again, to l2tp-a" \
      connect l2tp "$ROW_L2TP_A" l2tp-a "L2TP -> L2TP switch 2" &&
    step "server killed with the link up: the program reconnects to the other server" killed_server &&
    step "wrong password: the failure shown, reconnects only as configured" wrong_password &&
    step "PPTP to a server without MPPE fails (NetworkManager's report kept)" no_mppe &&
    step "PPTP to a server that offers CHAP-MD5 first: MS-CHAPv2 and MPPE (orvalen-cli switch)" \
      chap_md5_first &&
    step "switch round: $SWITCHES of each kind, by the hot key and orvalen-cli" switch_round &&
    step "a server killed during a switch to it: the reconnects end on it once it is back" \
      killed_during_switch &&
    step "NetworkManager restarted with a link up: a link to the same server, then a switch" \
      nm_restarted &&
    step "no network (the base connection down) and back: the link again" no_network &&
    step "the window's automatic switch (every $TIMER_SECONDS s): PPTP -> PPTP, then L2TP -> L2TP" \
      timer_switches &&
    step "the password and the pre-shared key in no file and no trace" secrets_nowhere &&
    step "the same switches by a bare nmcli" bare_round
}
