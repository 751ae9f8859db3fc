# The client side in the guest's own namespace: the system bus, the device manager, NetworkManager
# with its pptp and l2tp plugins, and the base connection a VPN needs. Sourced after lib.sh and
# plan.sh.

nm_answers() { nmcli -t -f RUNNING general 2>/dev/null | grep -q running; }

# NetworkManager, its log appended to (it is started again when a step restarts it).
start_network_manager() {
  NetworkManager --debug > >(stamp >>"$VM_LOG/NetworkManager.log") 2>&1 &
  wait_until 30 nm_answers
}

start_client() {
  mkdir -p /run/dbus /var/lib/dbus
  # The dispatcher runs ifupdown's scripts at each link change: time the emulated machine needs
  # for the dials (NetworkManager's l2tp plugin must finish IPsec within 10 s).
  rm -f /usr/share/dbus-1/system-services/org.freedesktop.nm_dispatcher.service
  dbus-uuidgen --ensure 2>/dev/null
  dbus-daemon --system --fork || { fail "dbus-daemon did not start"; return; }
  # The session bus the window serves its control interface on, for orvalen-cli.
  VM_SESSION_BUS=$(dbus-daemon --session --fork --print-address \
    --address=unix:path=/run/vm-e2e/session-bus) || { fail "the session bus did not start"; return; }
  export VM_SESSION_BUS
  # Without udev every device stays unmanaged and each VPN fails ("Could not find source
  # connection").
  /lib/systemd/systemd-udevd --daemon >/dev/null 2>&1 || { fail "systemd-udevd did not start"; return; }
  # Network devices only: a trigger of everything loads drivers for devices the test never uses.
  udevadm trigger --action=add --subsystem-match=net
  udevadm settle --timeout=30
  mkdir -p /etc/NetworkManager/conf.d
  printf '[main]\nauth-polkit=false\nplugins=keyfile\ndns=none\n[logging]\nlevel=INFO\ndomains=ALL,VPN:DEBUG\n' \
    >/etc/NetworkManager/conf.d/vm-e2e.conf
  start_network_manager || { fail "NetworkManager does not answer on the bus"; return; }
  nmcli connection add type ethernet ifname eth0 con-name lan ipv4.method manual \
    ipv4.addresses "$CLIENT_ADDRESS/24" ipv4.gateway "$WAN_GATEWAY" ipv6.method disabled \
    >/dev/null || { fail "the base connection could not be added"; return; }
  nmcli -w 30 connection up lan >/dev/null || { fail "the base connection did not come up"; return; }
  # The VPN and active-connection state changes with their reasons, as NetworkManager signals
  # them to the program.
  dbus-monitor --system \
    "type='signal',interface='org.freedesktop.NetworkManager.VPN.Connection',member='VpnStateChanged'" \
    "type='signal',interface='org.freedesktop.NetworkManager.Connection.Active',member='StateChanged'" \
    2>&1 | stamp >"$VM_LOG/nm-signals.log" &
}
