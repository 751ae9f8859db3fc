# The server side, started from the guest's own namespace: the bridge, the VPN servers and the
# management server, each in its own network namespace. Sourced after lib.sh and plan.sh; the
# secrets come in VM_PASSWORD and VM_PSK (shell variables, never a file of the client side).

# veth_to_wan NAME NAMESPACE: a veth whose far end joins the bridge in "wan".
veth_to_wan() {
  local inner=$1 ns=$2 outer=w-$3
  ip link add "$outer" netns wan type veth peer name "$inner" ${ns:+netns "$ns"} &&
    ip -n wan link set "$outer" master br0 up
}

start_network() {
  ip link set lo up
  ip netns add wan || return
  ip -n wan link set lo up
  ip -n wan link add br0 type bridge &&
    ip -n wan addr add "$WAN_GATEWAY/24" dev br0 &&
    ip -n wan link set br0 up || return
  # NetworkManager manages the client's end: Debian's udev rules leave a veth unmanaged unless it
  # is named eth*.
  veth_to_wan eth0 "" client
}

server_pid_file() { echo "/run/vm-e2e/server-$1.pid"; }

# start_server NAME: the VPN server of that name (see VPN_SERVERS), up when its port answers.
start_server() {
  local name=$1 kind address
  kind=$(server_field "$name" 2)
  address=$(server_field "$name" 3)
  # A killed server starts again in the namespace it had.
  if [ ! -e "/run/netns/$name" ]; then
    ip netns add "$name" || return
    veth_to_wan eth0 "$name" "$name" || return
    ip -n "$name" addr add "$address/24" dev eth0 && ip -n "$name" link set eth0 up || return
  fi
  printf '%s\n%s\n%s\n' "$VM_USER" "$VM_PASSWORD" "$VM_PSK" |
    ip netns exec "$name" "$VM_GUEST/server.sh" "$kind" "$name" "$address" \
      "$(server_field "$name" 4)" "$(server_field "$name" 5)" >>"$VM_LOG/server-$name.log" 2>&1 &
  echo $! >"$(server_pid_file "$name")"
}

# server_ready NAME: its VPN port and its echo are open.
server_ready() {
  local port='LISTEN.*:1723 '
  [ "$(server_field "$1" 2)" = l2tp ] && port='UNCONN.*:1701 '
  ip netns exec "$1" ss -lntu 2>/dev/null | grep -q -- "$port" &&
    ip netns exec "$1" ss -lnt 2>/dev/null | grep -q 'LISTEN.*203.0.113.1:7777 '
}

# kill_server NAME [SIGNAL]: every process of the server's namespace gets SIGNAL (default KILL).
kill_server() {
  local pids
  pids=$(ip netns pids "$1")
  [ -n "$pids" ] && kill -"${2:-KILL}" $pids
}

# set_server_password NAME PASSWORD: what the server now takes as the user's password.
set_server_password() {
  nsenter -t "$(cat "$(server_pid_file "$1")")" -m sh -c 'umask 077;
    printf "\"%s\" * \"%s\" *\n\"%s@VPN_1\" * \"%s\" *\n" "$1" "$2" "$1" "$2" >/etc/ppp/chap-secrets' \
    - "$VM_USER" "$2"
}

# The management server's data: the guest's servers, one account. The window's rows are: 0 all
# cities, 1 province PPTP, 2 pptp-a, 3 pptp-b, 4 province L2TP (whose best server is the one of
# l2tp-a and l2tp-b handed out less often), 5 l2tp-a, 6 l2tp-b, 7 province CLEAR, 8 pptp-clear,
# 9 province CHAP, 10 pptp-chap (dialed through orvalen-cli, not by its row).
mgmt_data() {
  cat <<JSON
{
 "newest_version": {"number": 1, "download_url": "http://$MGMT_ADDRESS/none"},
 "accounts": [
  {"user_id": "20001", "name": "$VM_USER", "password": "$VM_PASSWORD", "user_type": "钻石用户",
   "level": 3, "left_time_ms": 2592000000, "remain_traffic": 0.0, "link_mode": "1"}
 ],
 "provinces": [
  {"name": "PPTP", "initial": "P", "code": 81, "cities": [
   {"name": "pptp-a", "show_name": "pptp-a", "code": 8101, "pptp": "$(server_field pptp-a 3)",
    "carrier": "vm", "servers": [{"ip": "$(server_field pptp-a 3)"}]},
   {"name": "pptp-b", "show_name": "pptp-b", "code": 8102, "pptp": "$(server_field pptp-b 3)",
    "carrier": "vm", "servers": [{"ip": "$(server_field pptp-b 3)"}]}]},
  {"name": "L2TP", "initial": "L", "code": 82, "cities": [
   {"name": "l2tp-a", "show_name": "l2tp-a", "code": 8201, "pptp": "", "carrier": "vm",
    "servers": [{"ip": "$(server_field l2tp-a 3)"}]},
   {"name": "l2tp-b", "show_name": "l2tp-b", "code": 8202, "pptp": "", "carrier": "vm",
    "servers": [{"ip": "$(server_field l2tp-b 3)"}]}]},
  {"name": "CLEAR", "initial": "C", "code": 83, "cities": [
   {"name": "pptp-clear", "show_name": "pptp-clear", "code": 8301,
    "pptp": "$(server_field pptp-clear 3)", "carrier": "vm",
    "servers": [{"ip": "$(server_field pptp-clear 3)"}]}]},
  {"name": "CHAP", "initial": "H", "code": 84, "cities": [
   {"name": "pptp-chap", "show_name": "pptp-chap", "code": 8401,
    "pptp": "$(server_field pptp-chap 3)", "carrier": "vm",
    "servers": [{"ip": "$(server_field pptp-chap 3)"}]}]}
 ]
}
JSON
}

start_mgmt() {
  ip netns add mgmt || return
  veth_to_wan eth0 mgmt mgmt || return
  ip -n mgmt addr add "$MGMT_ADDRESS/24" dev eth0 && ip -n mgmt link set eth0 up &&
    ip -n mgmt link set lo up || return
  # The data file (it holds the password) lives on a tmpfs of the server's own mount namespace.
  # Its commands come through a FIFO (mgmt_command), held open here so that it never sees an end.
  mkfifo /run/vm-e2e/mgmt.in && exec 8<>/run/vm-e2e/mgmt.in || return
  mgmt_data | ip netns exec mgmt sh -c 'exec 3<&0 <"$3" && mount -t tmpfs -o mode=0700 tmpfs /run &&
      cat <&3 >/run/data.json && exec 3<&- && exec "$0" --listen "$1" --port "$2" --data /run/data.json' \
    "$VM_BUILD/devserver/orvalen-devserver" "$MGMT_ADDRESS" "$MGMT_PORT" /run/vm-e2e/mgmt.in \
    > >(stamp >"$VM_LOG/devserver.log") 2>&1 &
  echo $! >/run/vm-e2e/mgmt.pid
}

# mgmt_command LINE: a command to the management server ("end USER": a program that was ended
# without signing out no longer holds the account).
mgmt_command() { echo "$1" >/run/vm-e2e/mgmt.in; }

mgmt_ready() { grep -q "listening on $MGMT_ADDRESS:$MGMT_PORT" "$VM_LOG/devserver.log" 2>/dev/null; }

# All of them start at once; each takes a few seconds of the emulated machine.
start_servers() {
  start_network || { fail "the namespaces and the bridge could not be made"; return; }
  local name names
  names=$(echo "$VPN_SERVERS" | awk 'NF { print $1 }')
  for name in $names; do
    start_server "$name" || { fail "the namespace of $name could not be made"; return; }
  done
  start_mgmt || { fail "the namespace of the management server could not be made"; return; }
  for name in $names; do
    wait_until 60 server_ready "$name" || { fail "the server $name did not come up"; return; }
  done
  wait_until 30 mgmt_ready || fail "orvalen-devserver did not start: $(cat "$VM_LOG/devserver.log")"
}
