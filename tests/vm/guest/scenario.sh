# The scenario: the program signs in to the management server in the namespace "mgmt", dials the
# guest's PPTP and L2TP/IPsec servers through NetworkManager and switches between them. Each check
# reads the system (the ppp interfaces, the address echo through the tunnel, the servers' and
# NetworkManager's logs); the program is run only through VM_DRIVER. Sourced by run.

# The window's rows of the management server's data (servers.sh).
ROW_PPTP_A=2
ROW_PPTP_B=3
ROW_L2TP=5
ROW_CLEAR=7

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
  if [ -n "$before" ]; then
    local index=${before#* }
    index=${index%% *}
    [ "$LINK" != "$before" ] && ! ip -o link show | grep -q "^$index: " ||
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

# connect PROTO ROW SERVER LABEL: the hot key dials the line of ROW; the link must come from SERVER.
connect() {
  local proto=$1 row=$2 server=$3 label=$4 pressed up
  pressed=$(drive dial "$proto" "$row") || { fail "the switch could not be asked for"; return; }
  up=$(drive wait-up 120 2>&1) ||
    { fail "no link came up: $up; the program shows: $(drive status)"; drive screenshot failed; return 1; }
  check_link "$server" || return
  figure "$label, key to link up (ms)" "$(ms_between "$pressed" "$up")"
}

# The program's dial attempts since a time, as NetworkManager saw them.
activations_since() {
  awk -v t="$1" '$1 >= t && /audit: op="connection-activate"/' "$VM_LOG/NetworkManager.log" | grep -c .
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
    echo "--- the program: $(drive status)"
  } >"$VM_LOG/$name"
}

# dial_fails PROTO ROW NAME: the dial fails; prints "CODE ATTEMPTS"; waits until the program has
# stopped retrying (no new activation for 20 s).
dial_fails() {
  local pressed failed code count last
  pressed=$(drive dial "$1" "$2") || { fail "the switch could not be asked for"; return; }
  failed=$(drive wait-failure 120 2>&1) || { fail "no failure was reported: $failed"; return; }
  code=${failed#* }
  last=-1
  count=$(activations_since "$pressed")
  while [ "$count" != "$last" ]; do
    last=$count
    sleep 20
    count=$(activations_since "$pressed")
  done
  record_failure "$pressed" "$3"
  echo "$code $count"
}

no_mppe() {
  local result
  result=$(dial_fails pptp "$ROW_CLEAR" no-mppe-failure.txt) || return
  figure "PPTP to a server without MPPE: error code, dials" "$result"
  [ -z "$(ppp_state)" ] || { fail "a link is up to a server without MPPE: $(ppp_state)"; return; }
  note "  NetworkManager's report is in no-mppe-failure.txt"
}

wrong_password() {
  local result code count shown
  set_server_password pptp-b "wrong$(random_text 10)" || { fail "the server's password could not be changed"; return; }
  result=$(dial_fails pptp "$ROW_PPTP_B" wrong-password-failure.txt)
  local status=$?
  set_server_password pptp-b "$VM_PASSWORD"
  [ "$status" -eq 0 ] || return
  code=${result% *}
  count=${result#* }
  shown=$(drive status)
  figure "wrong password: error code, dials" "$result"
  [ "$code" = 691 ] || { fail "the error code is $code, not 691"; return; }
  # One dial and the two reconnects config.ini allows, none after.
  [ "$count" -le 3 ] || { fail "$count dials for a wrong password"; return; }
  [ -z "$(ppp_state)" ] || fail "a link is up with a wrong password: $(ppp_state)"
}

killed_server() {
  connect l2tp "$ROW_L2TP" l2tp-b "L2TP connect before the kill" || return
  local killed noticed up
  killed=$(now)
  kill_server l2tp-b KILL
  noticed=$(drive wait-down 180 2>&1) || { fail "the program did not notice the dead server: $noticed"; return; }
  figure "server killed: the program noticed after (ms)" "$(ms_between "$killed" "$noticed")"
  up=$(drive wait-up 120 2>&1) || { fail "no reconnect: $up; the program shows: $(drive status)"; return; }
  check_link l2tp-a || return
  figure "server killed: link up again after (ms)" "$(ms_between "$killed" "$up")"
  # Back for what follows.
  start_server l2tp-b && wait_until 60 server_ready l2tp-b || fail "l2tp-b did not start again"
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
    { top -b -d 2 -n 12 -w 200 > "$VM_LOG/top.txt" 2>&1 & true; } &&
    step "L2TP/IPsec: switch from PPTP to l2tp-a" \
      connect l2tp "$ROW_L2TP" l2tp-a "PPTP -> L2TP switch" &&
    step "L2TP/IPsec: switch to l2tp-b" connect l2tp "$ROW_L2TP" l2tp-b "L2TP -> L2TP switch 1" &&
    step "L2TP/IPsec: switch again, to l2tp-a" \
      connect l2tp "$ROW_L2TP" l2tp-a "L2TP -> L2TP switch 2" &&
    step "PPTP to a server without MPPE fails (NetworkManager's report kept)" no_mppe &&
    step "wrong password: error 691, no loop" wrong_password &&
    step "server killed with the link up: the program reconnects to the other server" killed_server &&
    step "the password and the pre-shared key in no file and no trace" secrets_nowhere
}
