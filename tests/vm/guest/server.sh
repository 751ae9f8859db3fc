#!/bin/bash
# One VPN server, run as `ip netns exec NAME server.sh KIND NAME ADDRESS LOCAL POOL` (which gives it
# a mount namespace of its own). Reads the user name, the password and the pre-shared key from
# standard input, one a line, into files on a tmpfs that only this namespace sees, so that no file
# the client side can see holds them. Starts the server and the address echo, then stays.
set -eu
kind=$1 name=$2 address=$3 local=$4 pool=$5
IFS= read -r user
IFS= read -r password
IFS= read -r psk

# /run, /etc/ppp: this server's own; the client's pppd and charon keep theirs.
mount -t tmpfs -o mode=0755 tmpfs /run
mount -t tmpfs -o mode=0755 tmpfs /etc/ppp
mkdir -p /run/srv /run/lock /run/xl2tpd /run/pptpd
ip link set lo up
ip addr replace 203.0.113.1/32 dev lo

# The address echo, reached through the tunnel: it answers the caller's address.
socat TCP-LISTEN:7777,bind=203.0.113.1,reuseaddr,fork SYSTEM:'echo $SOCAT_PEERADDR' &

common_ppp="name $name
refuse-pap
refuse-chap
refuse-mschap
require-mschap-v2
nodefaultroute
noproxyarp
debug"

# Server side secrets: the peer's name as each protocol sends it (L2TP adds the realm).
write_secrets() {
  umask 077
  {
    printf '"%s" * "%s" *\n' "$user" "$password"
    printf '"%s@VPN_1" * "%s" *\n' "$user" "$password"
  } >/etc/ppp/chap-secrets
}
write_secrets

case $kind in
  pptp | pptp-clear | pptp-chap)
    case $kind in
      pptp) encryption="require-mppe-128
nobsdcomp
nodeflate" ;;
      pptp-clear) encryption="nomppe" ;;
      # CHAP-MD5 allowed beside MS-CHAPv2: pppd then offers MD5 first (its fixed preference), and
      # only a client that refuses it reaches MS-CHAPv2, which MPPE's keys need. Its own log shows
      # what was offered and agreed.
      pptp-chap)
        common_ppp=$(echo "$common_ppp" | grep -v -x refuse-chap)
        encryption="require-chap
require-mppe-128
nobsdcomp
nodeflate
logfile /run/srv/pppd.log" ;;
    esac
    printf '%s\n%s\n' "$common_ppp" "$encryption" >/etc/ppp/pptpd-options
    printf 'option /etc/ppp/pptpd-options\nlocalip %s\nremoteip %s\n' "$local" "$pool" \
      >/run/srv/pptpd.conf
    pptpd -f -c /run/srv/pptpd.conf -p /run/pptpd.pid &
    ;;
  l2tp)
    umask 077
    cat >/run/srv/ipsec.conf <<CONF
config setup
  charondebug="ike 1, knl 1, cfg 1"
conn l2tp-psk
  type=transport
  keyexchange=ikev1
  authby=secret
  left=$address
  leftprotoport=17/1701
  right=%any
  rightprotoport=17/%any
  ike=aes128-sha1-modp1024,aes256-sha1-modp1024,aes256-sha256-modp2048,aes256-sha1-modp2048,aes128-sha1-modp2048
  esp=aes128-sha1,aes256-sha1
  auto=add
CONF
    printf '%s %%any : PSK "%s"\n' "$address" "$psk" >/run/srv/ipsec.secrets
    umask 022
    mount --bind /run/srv/ipsec.conf /etc/ipsec.conf
    mount --bind /run/srv/ipsec.secrets /etc/ipsec.secrets
    # xl2tpd's pppd stops on "lock": its options have none.
    printf '%s\nnoccp\nmtu 1400\nmru 1400\n' "$common_ppp" >/etc/ppp/xl2tpd-options
    cat >/run/srv/xl2tpd.conf <<CONF
[global]
listen-addr = $address
port = 1701
[lns default]
ip range = $pool
local ip = $local
require chap = yes
refuse pap = yes
require authentication = yes
name = $name
pppoptfile = /etc/ppp/xl2tpd-options
length bit = yes
CONF
    ipsec start >/dev/null
    xl2tpd -D -c /run/srv/xl2tpd.conf -C /run/xl2tpd/l2tp-control -p /run/xl2tpd.pid &
    ;;
  *)
    echo "server.sh: unknown kind $kind" >&2
    exit 2
    ;;
esac
echo "server $name ($kind) on $address: up"
exec sleep infinity
