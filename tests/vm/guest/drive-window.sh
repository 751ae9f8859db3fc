#!/bin/bash
# Drives the program's window for the scenario and the benchmark: the only piece that knows how
# the program is run and read (a virtual display, clicks on its rows and protocol boxes, the switch
# hot key, its trace). Another driver with the same commands can take its place.
#
#   drive-window.sh start [SECONDS]   start the program signed in (remembered login, auto-login);
#                                     with SECONDS, its automatic switch every SECONDS is on
#   drive-window.sh dial PROTO ROW    choose the line in row ROW, pptp or l2tp, press the hot key;
#                                     prints the time of the press
#   drive-window.sh wait-up SECONDS   wait for the link the program reports up (after its own
#                                     reconnects, if a dial fails); prints its time
#   drive-window.sh wait-failure SECONDS
#                                     wait for a failed dial; prints its time and error code
#   drive-window.sh wait-down SECONDS wait for the program to see its link gone; prints its time
#   drive-window.sh mark              from now on, only what the program reports later counts
#   drive-window.sh status            the last status the window showed
#   drive-window.sh screenshot NAME   the screen as VM_LOG/NAME.xwd
#   drive-window.sh stop              close the program
#
# Reads VM_USER, VM_PASSWORD, VM_PSK, MGMT_ADDRESS, MGMT_PORT, VM_BUILD, VM_LOG and
# VM_SESSION_BUS (where the window serves its control interface) from the environment. Its
# trace, each line stamped with the time it came, is VM_LOG/program.log.
set -u
state=/run/vm-e2e/driver
trace=$VM_LOG/program.log
display=:7
mkdir -p "$state"

# The switch hot key: config.ini's hot_key 1 is F6.
hot_key=F6
# Where the window's controls are, from its top left corner: the rows of the line list stand
# still (the skin's fixed 800 x 500 layout); the protocol boxes move up and down with the status
# texts above them, so the "PPTP" box is looked for along its column (pptp_x) from below the user
# card down to above the switch button, until the window reports its click.
row_x=400
row_y0=147
row_height=30
pptp_x=175
pptp_y_first=184
pptp_y_last=262

seen() { cat "$state/seen" 2>/dev/null || echo 0; }

# wait_trace SECONDS REGEX: the first trace line after the ones already seen that matches;
# marks it seen and prints it. (tail -f waits on the file; polling would cost the emulated
# machine the time its dials need.)
wait_trace() {
  local limit=$1 regex=$2 from line
  from=$(seen)
  # tail goes once it next writes into the pipe grep has left, or at the time limit.
  line=$(grep -n -E -m 1 -- "$regex" < <(timeout "$limit" tail -n +"$((from + 1))" -f "$trace"))
  [ -n "$line" ] || return 1
  echo $((from + ${line%%:*})) >"$state/seen"
  echo "${line#*:}"
}

window() {
  [ -s "$state/window" ] ||
    DISPLAY=$display xdotool search --onlyvisible --name '^Orvalen$' 2>/dev/null | head -n 1 >"$state/window"
  cat "$state/window"
}

click() {
  local w
  w=$(window)
  [ -n "$w" ] || { echo "the window is not shown" >&2; return 1; }
  DISPLAY=$display xdotool mousemove --window "$w" "$1" "$2" click 1
  sleep 0.2
}

# The box of the protocol group that is selected now: the last one the window reported changed
# (the one that loses the selection reports first).
selected_protocol() {
  grep -o -E 'CBoxOf(PPTP|L2TP|DefaultType) ,selectchanged' "$trace" | tail -n 1 | cut -d' ' -f1
}

choose_pptp() {
  [ "$(selected_protocol)" = CBoxOfPPTP ] && return 0
  local y clicks
  # Where it was found last first: it moves only when the texts above it change.
  for y in $(cat "$state/pptp_y" 2>/dev/null) $(seq "$pptp_y_first" 6 "$pptp_y_last"); do
    clicks=$(grep -c -E 'CMainWnd:[A-Za-z]+ ,click' "$trace")
    click "$pptp_x" "$y" || return
    case $(grep -E 'CMainWnd:[A-Za-z]+ ,click' "$trace" | tail -n +"$((clicks + 1))") in
      *CBoxOfPPTP*)
        echo "$y" >"$state/pptp_y"
        return 0
        ;;
      *BtnOf*)
        echo "drive-window: a click meant for the PPTP box hit a button" >&2
        return 1
        ;;
    esac
  done
  echo "drive-window: the PPTP box was not found" >&2
  return 1
}

start() {
  local switch_every=${1:-}
  # -fbdir: the screen is also a file (XWD), for screenshots without another tool.
  mkdir -p "$state/screen"
  Xvfb "$display" -nolisten tcp -screen 0 1024x768x24 -fbdir "$state/screen" >"$VM_LOG/xvfb.log" 2>&1 &
  echo $! >"$state/xvfb.pid"
  local home=/var/lib/vm-e2e/home
  mkdir -p "$home/data/Orvalen" "$home/config" "$home/run"
  chmod 700 "$home/run"
  # The remembered login, signing in by itself. The password stands here in plain text only
  # until the program starts: it stores the remembered password protected at once.
  umask 077
  cat >"$home/data/Orvalen/config.ini" <<INI
[Login]
remember_pwd=1
auto_login=1
name=$VM_USER
pwd=$VM_PASSWORD
auto_start=0
[User]
hot_key=1
auto_connect_time=3
<<<<<<< HEAD
auto_changeip=$([ -n "$switch_every" ] && echo 1 || echo 0)
auto_changeip_time=${switch_every:-60}
=======
auto_changeip=0
seamless_switch=${VM_SEAMLESS:-0}
>>>>>>> issue-32vm
[VPN]
pre_shared_key=$VM_PSK
INI
  umask 022
  : >"$state/seen"
  rm -f "$state/window"
  # wait for the display
  local i
  for i in $(seq 1 100); do
    DISPLAY=$display xdotool getdisplaygeometry >/dev/null 2>&1 && break
    sleep 0.1
  done
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$home" DISPLAY=$display QT_QPA_PLATFORM=xcb \
    XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run" \
    ORVALEN_SERVER_HOST="$MGMT_ADDRESS" ORVALEN_SERVER_PORT="$MGMT_PORT" \
    ORVALEN_DIALER=networkmanager LANG=C.UTF-8 DBUS_SESSION_BUS_ADDRESS="${VM_SESSION_BUS:-}" \
    "$VM_BUILD/orvalen" </dev/null > >(stamp >"$trace") 2>&1 &
  echo $! >"$state/pid"
  wait_trace 60 'Switch hot key F6 registered' >/dev/null &&
    wait_trace 60 'Status: 获取动态线路完成' >/dev/null && sleep 1
}

# dial PROTO ROW. Choosing a line that offers L2TP only makes the window choose L2TP ("默认").
dial() {
  local proto=$1 row=$2
  click "$row_x" $((row_y0 + row * row_height)) || return
  case $proto in
    pptp) choose_pptp ;;
    l2tp) ;;
    *) echo "drive-window: unknown protocol $proto" >&2; return 2 ;;
  esac || return
  # Only what comes after the press counts.
  wc -l <"$trace" >"$state/seen"
  now_stamp=$EPOCHREALTIME
  DISPLAY=$display xdotool key "$hot_key" || return
  echo "$now_stamp"
}

# The program's own reconnects after a failed dial count: the first link up within the time.
wait_up() {
  local line
  line=$(wait_trace "$1" 'Connection completed\.') || { echo "no link came up" >&2; return 1; }
  echo "${line%% *}"
}

wait_failure() {
  local line code
  line=$(wait_trace "$1" 'Connection completed\.|dial error -?[0-9]+|ErrorCode：-?[0-9]+') || return 1
  case $line in
    *"Connection completed."*) echo "the link came up" >&2; return 1 ;;
  esac
  code=$(echo "$line" | grep -o -E '(dial error |ErrorCode：)-?[0-9]+' | grep -o -E -- '-?[0-9]+$')
  echo "${line%% *} $code"
}

wait_down() {
  local line
  line=$(wait_trace "$1" 'Current Status is DISCONNECTED|连接中异常断开|Status: 连接已断开') || return 1
  echo "${line%% *}"
}

mark() { wc -l <"$trace" >"$state/seen"; }

screenshot() { cp "$state/screen/Xvfb_screen0" "$VM_LOG/$1.xwd" 2>/dev/null; }

status() { grep 'Status: ' "$trace" | tail -n 1 | sed 's/^[0-9.]* Status: //'; }

stop() {
  local pid
  pid=$(cat "$state/pid" 2>/dev/null) && kill "$pid" 2>/dev/null
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null
  pid=$(cat "$state/xvfb.pid" 2>/dev/null) && kill "$pid" 2>/dev/null
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  return 0
}

stamp() { perl -MTime::HiRes=time -ne 'BEGIN { $| = 1 } printf "%.6f %s", time, $_'; }

command=${1:-}
shift || true
case $command in
  start) start "$@" ;;
  mark) mark ;;
  dial) dial "$@" ;;
  wait-up) wait_up "$@" ;;
  wait-failure) wait_failure "$@" ;;
  wait-down) wait_down "$@" ;;
  status) status ;;
  screenshot) screenshot "$@" ;;
  stop) stop ;;
  *) sed -n '2,20p' "$0" >&2; exit 2 ;;
esac
