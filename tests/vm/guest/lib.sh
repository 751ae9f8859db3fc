# Helpers of the guest side: timed steps, waits, the address echo and the links the system has.
# Sourced by the guest's scripts; VM_LOG is the guest's log folder, VM_RESULTS the host's.

# Seconds since the epoch with microseconds, as every log line of the run is stamped.
now() { echo "$EPOCHREALTIME"; }

# Milliseconds between two stamps of now().
ms_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d", (b - a) * 1000 }'; }

note() { printf '[%7.1f] %s\n' "$(awk -v a="$VM_START" -v b="$(now)" 'BEGIN { print b - a }')" "$*"; }

# Prefixes each line read with the time it arrived (perl: a shell loop reads a pipe a byte at a
# time, which the emulated machine feels).
stamp() { perl -MTime::HiRes=time -ne 'BEGIN { $| = 1 } printf "%.6f %s", time, $_'; }

# The reason a check failed, for the step that runs it.
why=""
fail() {
  why=$*
  note "  FAILED: $why"
  return 1
}

# step NAME COMMAND...: runs a step, notes its time and outcome in VM_LOG/steps; the first failed
# step ends the run (its name and reason go to VM_LOG/failed).
step() {
  local name=$1 began status
  shift
  began=$(now)
  note "== $name"
  why=""
  "$@"
  status=$?
  local took
  took=$(ms_between "$began" "$(now)")
  if [ "$status" -eq 0 ]; then
    printf '%s\t%d ms\tok\n' "$name" "$took" >>"$VM_LOG/steps"
    note "== $name: ok ($took ms)"
    return 0
  fi
  [ -n "$why" ] || why="exit status $status"
  printf '%s\t%d ms\tFAILED: %s\n' "$name" "$took" "$why" >>"$VM_LOG/steps"
  printf '%s: %s\n' "$name" "$why" >"$VM_LOG/failed"
  note "== $name: FAILED ($took ms): $why"
  return 1
}

# wait_until SECONDS COMMAND...: true once COMMAND succeeds, false when SECONDS pass first.
wait_until() {
  local limit=$1 deadline
  shift
  deadline=$(awk -v n="$(now)" -v l="$limit" 'BEGIN { printf "%d", n + l }')
  while :; do
    "$@" && return 0
    [ "${EPOCHREALTIME%.*}" -lt "$deadline" ] || return 1
    sleep 0.25
  done
}

# A figure of the run, for the host to print: NAME VALUE (one per line).
figure() { printf '%s\t%s\n' "$1" "$2" >>"$VM_LOG/figures"; note "  figure $1 = $2"; }

# The address echo's answer: the caller's address as the far end sees it (empty when unreachable).
ECHO_ADDRESS=203.0.113.1
ECHO_PORT=7777
echo_address() {
  timeout 5 bash -c "exec 3<>/dev/tcp/$ECHO_ADDRESS/$ECHO_PORT && head -n 1 <&3" 2>/dev/null | tr -d '\r'
}

# The PPP links up now, one "NAME ADDRESS" a line.
ppp_links() {
  ip -4 -o addr show 2>/dev/null | awk '$2 ~ /^ppp/ { sub(/\/.*/, "", $4); print $2, $4 }'
}
