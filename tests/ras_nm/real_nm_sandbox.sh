#!/bin/sh
# Runs the real NetworkManager daemon with its VPN plugins on a private bus, inside a network
# namespace and a mount namespace of its own, so that nothing of the host is touched.
#
#   real_nm_sandbox.sh WORKDIR [plugins|no-plugins]
#
# WORKDIR (an empty folder, given as an absolute path) receives the configuration, the logs, the
# keyfile folder (system-connections), everything the daemon and its plugins write to /run,
# /var/lib/NetworkManager and /etc/NetworkManager (under root/), the file "namespace" with the
# namespace's name and, once the daemon answers, the file "bus-address". The sandbox ends when the
# file WORKDIR/stop appears, when the process that started it is gone, on SIGTERM, or after 120 s
# at the latest; it then ends every process in the namespace and deletes the namespace.
#
# Exit status: 0 once stopped; 77 when this machine cannot run the sandbox (the reason on standard
# error); anything else is a fault.
set -eu
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

unable() {
    echo "sandbox: $*" >&2
    exit 77
}

# Waits until process $1 is gone, at most $2 tenths of a second.
wait_gone() {
    n=0
    while kill -0 "$1" 2>/dev/null && [ "$n" -lt "$2" ]; do
        n=$((n + 1))
        sleep 0.1
    done
}

if [ "${1:-}" = "--inside" ]; then
    dir=$2
    plugins=$3
    nm=""
    bus=""
    finish() {
        # NetworkManager first, so that it can end its VPN services while the bus is still there;
        # whatever outlives this is ended from outside.
        if [ -n "$nm" ]; then
            kill "$nm" 2>/dev/null || true
            wait_gone "$nm" 30
        fi
        if [ -n "$bus" ]; then
            kill "$bus" 2>/dev/null || true
            wait_gone "$bus" 10
        fi
    }
    trap finish EXIT
    trap 'exit 1' INT TERM HUP

    # What the daemon and its plugins write lands in the work folder: nothing of the host's is
    # changed, and the test can see all of it.
    for path in /run /var/lib/NetworkManager /etc/NetworkManager /var/lib/strongswan; do
        if [ -d "$path" ]; then
            mkdir -p "$dir/root$path"
            mount --bind "$dir/root$path" "$path"
        fi
    done
    mkdir -p /run/NetworkManager /run/dbus
    # The plugins may write IPsec and PPP settings here: private copies.
    for path in /etc/ppp /etc/ipsec.conf /etc/ipsec.secrets /etc/ipsec.d /etc/strongswan.conf \
        /etc/strongswan.d /etc/resolv.conf; do
        if [ -e "$path" ]; then
            copy="$dir/etc$path"
            mkdir -p "$(dirname "$copy")"
            cp -a "$path" "$copy"
            mount --bind "$copy" "$path"
        fi
    done
    if [ "$plugins" = "no-plugins" ]; then
        mount -t tmpfs -o mode=0755 tmpfs /usr/lib/NetworkManager/VPN
    fi
    ip link set lo up

    # The daemon prints its address once it listens (the socket file exists a moment before).
    dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile --print-address=3 \
        3>"$dir/dbus.address" >"$dir/dbus.log" 2>&1 &
    bus=$!
    address="unix:path=$dir/bus"
    export DBUS_SYSTEM_BUS_ADDRESS="$address"
    i=0
    until [ -s "$dir/dbus.address" ]; do
        i=$((i + 1))
        [ $i -lt 100 ] || { echo "sandbox: the bus did not start" >&2; exit 1; }
        sleep 0.05
    done

    NetworkManager --no-daemon --debug --config="$dir/NetworkManager.conf" \
        --state-file="$dir/NetworkManager.state" >"$dir/nm.log" 2>&1 &
    nm=$!
    i=0
    until nmcli -t -f RUNNING general status 2>/dev/null | grep -q running; do
        i=$((i + 1))
        [ $i -lt 200 ] || unable "NetworkManager did not answer within 10 s (see nm.log)"
        kill -0 "$nm" 2>/dev/null || unable "NetworkManager ended at start (see nm.log)"
        sleep 0.05
    done

    # A VPN needs an active base connection with a default route: a veth pair inside the
    # namespace, addresses from the documentation range, kept in memory like the profiles under
    # test so that the keyfile folder stays empty.
    nmcli connection add save no type veth con-name base ifname orv0 veth.peer orv1 \
        ipv4.method manual ipv4.addresses 192.0.2.1/24 ipv4.gateway 192.0.2.254 \
        ipv6.method disabled >>"$dir/nmcli.log" 2>&1 ||
        unable "NetworkManager did not take the base connection (see nmcli.log)"
    nmcli --wait 15 connection up base >>"$dir/nmcli.log" 2>&1 ||
        unable "the base connection did not come up (see nmcli.log)"
    echo "$address" >"$dir/bus-address.tmp"
    mv "$dir/bus-address.tmp" "$dir/bus-address"

    i=0
    while [ ! -e "$dir/stop" ] && [ $i -lt 1200 ]; do
        i=$((i + 1))
        sleep 0.1
    done
    exit 0
fi

dir=${1:-}
plugins=${2:-plugins}
owner=$PPID

# The folder ends up in configuration files and command lines: plain absolute paths only, short
# enough for a socket address.
case "$dir" in
    /*) ;;
    *) echo "sandbox: WORKDIR must be an absolute path" >&2; exit 2 ;;
esac
case "$dir" in
    *[!A-Za-z0-9/._-]* | *..*) echo "sandbox: WORKDIR has characters it may not have" >&2; exit 2 ;;
esac
[ ${#dir} -le 90 ] || { echo "sandbox: WORKDIR is too long for a socket path" >&2; exit 2; }
[ -d "$dir" ] || { echo "sandbox: $dir is not a folder" >&2; exit 2; }
case "$plugins" in
    plugins | no-plugins) ;;
    *) echo "sandbox: the second argument is plugins or no-plugins" >&2; exit 2 ;;
esac

[ "$(id -u)" = 0 ] || unable "needs root (network namespace, mounts)"
for command in ip unshare dbus-daemon NetworkManager nmcli pppd; do
    command -v "$command" >/dev/null 2>&1 || unable "$command is not installed"
done
if [ "$plugins" = plugins ]; then
    for name in pptp l2tp; do
        file=/usr/lib/NetworkManager/VPN/nm-$name-service.name
        [ -f "$file" ] || unable "the $name plugin of NetworkManager is not installed ($file)"
        program=$(sed -n 's/^program=//p' "$file")
        [ -x "$program" ] || unable "the $name plugin's service ($program) is not installed"
    done
    command -v ipsec >/dev/null 2>&1 || unable "the l2tp plugin has no IPsec daemon (ipsec)"
fi

cat >"$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF

mkdir -p "$dir/system-connections"
cat >"$dir/NetworkManager.conf" <<EOF
[main]
plugins=keyfile
auth-polkit=false
dns=none
rc-manager=unmanaged
hostname-mode=none
systemd-resolved=false

[keyfile]
path=$dir/system-connections

[logging]
level=DEBUG
EOF

ns="orvalen-nm-$$"
added=""
inner=""

# Every process in the namespace: the VPN services, pppd and the IPsec daemons detach from
# NetworkManager, so its children are not all there is. TERM first, KILL for what outlives it.
sweep() {
    round=0
    while [ "$round" -lt 50 ]; do
        pids=$(ip netns pids "$ns" 2>/dev/null || true)
        [ -n "$pids" ] || return 0
        signal=TERM
        [ "$round" -lt 20 ] || signal=KILL
        # shellcheck disable=SC2086 # one pid a word
        kill -s $signal $pids 2>/dev/null || true
        round=$((round + 1))
        sleep 0.1
    done
    echo "sandbox: processes left in $ns: $pids" >&2
    return 1
}

cleanup() {
    status=$?
    trap - EXIT INT TERM HUP
    touch "$dir/stop" 2>/dev/null || true
    if [ -n "$inner" ]; then
        wait_gone "$inner" 50
    fi
    if [ -n "$added" ]; then
        sweep || status=1
        ip netns delete "$ns" || status=1
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

ip netns add "$ns" 2>"$dir/netns.log" || unable "ip netns add failed: $(cat "$dir/netns.log")"
added=1
echo "$ns" >"$dir/namespace"

ip netns exec "$ns" unshare --mount --propagation private \
    /bin/sh "$0" --inside "$dir" "$plugins" </dev/null &
inner=$!
while kill -0 "$inner" 2>/dev/null && [ ! -e "$dir/stop" ]; do
    if [ "$owner" -gt 1 ] && ! kill -0 "$owner" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
if ! kill -0 "$inner" 2>/dev/null; then
    # The inside ended by itself: its status says why.
    status=0
    wait "$inner" || status=$?
    inner=""
    exit "$status"
fi
exit 0
