# The guest's network: a bridge in the namespace "wan" joins the client (the guest's own network
# stack, where NetworkManager and the program run) and one namespace per server. Nothing leaves the
# guest, which has no network card.

WAN_GATEWAY=192.0.2.1
CLIENT_ADDRESS=192.0.2.2
MGMT_ADDRESS=192.0.2.5
MGMT_PORT=3334
VM_USER=vmuser

# name, kind, address on the bridge, the server's end of each link, the pool the clients get.
# pptp: pptpd requiring MPPE-128, as PPTP servers are run; pptp-clear: pptpd refusing MPPE;
# pptp-chap: pptpd requiring MPPE-128 that also takes CHAP-MD5 and offers it first;
# l2tp: xl2tpd with strongSwan (IKEv1, PSK, transport mode).
VPN_SERVERS="
pptp-a pptp 192.0.2.11 10.11.0.1 10.11.0.10-19
pptp-b pptp 192.0.2.12 10.12.0.1 10.12.0.10-19
pptp-clear pptp-clear 192.0.2.13 10.13.0.1 10.13.0.10-19
pptp-chap pptp-chap 192.0.2.14 10.14.0.1 10.14.0.10-19
l2tp-a l2tp 192.0.2.21 10.21.0.1 10.21.0.10-19
l2tp-b l2tp 192.0.2.22 10.22.0.1 10.22.0.10-19
"

# server_field NAME FIELD: 2 kind, 3 address, 4 local end, 5 pool.
server_field() { echo "$VPN_SERVERS" | awk -v n="$1" -v f="$2" '$1 == n { print $f }'; }

# The pool prefix of a server ("10.11.0."), to tell whose pool an address is from.
pool_prefix() { server_field "$1" 5 | sed 's/[0-9]*-[0-9]*$//'; }
