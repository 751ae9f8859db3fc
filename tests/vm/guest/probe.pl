#!/usr/bin/perl
# A UDP probe and its answerer, for measuring how long a switch leaves the machine without a
# tunnel and what left it outside one.
#
#   probe.pl send ADDRESS PORT INTERVAL_MS
#       sends its sequence number to ADDRESS:PORT every INTERVAL_MS from an unbound, unconnected
#       socket (so that each datagram takes the route, and the source address, of the moment);
#       prints "s SEQ TIME" for each sent and "r SEQ TIME RESPONDER SOURCE" for each answer.
#   probe.pl answer ADDRESS PORT NAME
#       answers each datagram with "NAME SOURCE SEQ" and prints "TIME SOURCE SEQ".
# Ends on SIGTERM.
use strict;
use warnings;
use Socket qw(inet_aton inet_ntoa sockaddr_in);
use IO::Socket::INET;
use IO::Select;
use Time::HiRes qw(time);

$| = 1;
$SIG{TERM} = sub { exit 0 };
my ($mode, $address, $port, $arg) = @ARGV;
die "usage: probe.pl send|answer ADDRESS PORT INTERVAL_MS|NAME\n" unless defined $arg;

if ($mode eq 'answer') {
    my $socket = IO::Socket::INET->new(LocalAddr => $address, LocalPort => $port, Proto => 'udp',
        ReuseAddr => 1) or die "probe.pl: cannot listen on $address:$port: $!\n";
    while (1) {
        my $peer = $socket->recv(my $data, 512);
        next unless defined $peer && length $data;
        my (undef, $peer_address) = sockaddr_in($peer);
        my $source = inet_ntoa($peer_address);
        $data =~ s/\s+$//;
        next unless $data =~ /^\d+$/;
        printf "%.6f %s %s\n", time, $source, $data;
        $socket->send("$arg $source $data", 0, $peer);
    }
}

die "probe.pl: unknown mode $mode\n" unless $mode eq 'send';
my $socket = IO::Socket::INET->new(Proto => 'udp') or die "probe.pl: no socket: $!\n";
my $target = sockaddr_in($port, inet_aton($address));
my $select = IO::Select->new($socket);
my $interval = $arg / 1000;
my $seq = 0;
my $next = time;
while (1) {
    my $t = time;
    if ($t >= $next) {
        # No route at all is a probe lost like any other.
        $socket->send($seq, 0, $target);
        printf "s %d %.6f\n", $seq, $t;
        $seq++;
        $next += $interval;
        # A stall (the emulated machine busy elsewhere) does not turn into a burst.
        $next = $t + $interval if $next < $t;
    }
    my $wait = $next - time;
    $wait = 0 if $wait < 0;
    if ($select->can_read($wait)) {
        my $peer = $socket->recv(my $data, 512);
        if (defined $peer && $data =~ /^(\S+) (\S+) (\d+)$/) {
            printf "r %d %.6f %s %s\n", $3, time, $1, $2;
        }
    }
}
