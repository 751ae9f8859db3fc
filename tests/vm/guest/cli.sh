# orvalen-cli as the guest's scripts use it: the one place that knows its command line, its exit
# codes and what of its output is read, so that a change of the command-line client is mended here
# only. Sourced after lib.sh; VM_BUILD is the build folder, VM_SESSION_BUS the session bus the
# window (the owner of the link) serves its control interface on.

CLI_HOME=/var/lib/vm-e2e/home

# The exit codes read here (cli/exit_codes.h).
CLI_EXIT_DONE=0
CLI_EXIT_FAILED=1
CLI_EXIT_NO_OWNER=4
CLI_EXIT_BUSY=10

# cli ARGS...: orvalen-cli in the window's environment (its HOME, its XDG folders, its session
# bus); its output goes to VM_LOG/cli.log, stamped.
cli() {
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$CLI_HOME" LANG=C.UTF-8 \
    XDG_DATA_HOME="$CLI_HOME/data" XDG_CONFIG_HOME="$CLI_HOME/config" \
    XDG_RUNTIME_DIR="$CLI_HOME/run" DBUS_SESSION_BUS_ADDRESS="$VM_SESSION_BUS" \
    "$VM_BUILD/cli/orvalen-cli" "$@" > >(stamp >>"$VM_LOG/cli.log") 2>&1
}

# cli_switch PROVINCE LINE PROTOCOL: asks the owner to switch to that line; true once the new link
# is up (orvalen-cli switch returns then). The owner busy with the end of the last operation is
# asked again, for up to 20 s; any other refusal or failure is false, its exit code in CLI_STATUS.
CLI_STATUS=0
cli_switch() {
  local deadline=$((${EPOCHREALTIME%.*} + 20))
  while :; do
    echo "$(now) orvalen-cli switch --province $1 --line $2 --protocol $3" >>"$VM_LOG/cli.log"
    cli switch --province "$1" --line "$2" --protocol "$3"
    CLI_STATUS=$?
    [ "$CLI_STATUS" -eq "$CLI_EXIT_DONE" ] && return 0
    case $CLI_STATUS in
      "$CLI_EXIT_BUSY" | "$CLI_EXIT_NO_OWNER") ;;
      *) return 1 ;;
    esac
    [ "${EPOCHREALTIME%.*}" -lt "$deadline" ] || return 1
    sleep 0.5
  done
}

# cli_owner_answers: the window serves its control interface (status answers with exit 0).
cli_owner_answers() { cli status >/dev/null; }
