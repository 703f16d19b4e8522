# Shared helpers of the end-to-end scripts (sourced, not run).
# Environment: CDINDEX_BIN, VD2DOS_BIN (the built programs), CDINDEX_SOURCE.
set -u
: "${CDINDEX_BIN:?}" "${VD2DOS_BIN:?}"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
expect_eq() {  # expect_eq WHAT EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then pass "$1"; else fail "$1: expected [$2] got [$3]"; fi
}
scratch() { mktemp -d /tmp/cdindex-e2e-XXXXXX; }
finish() {
  if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
  echo "all checks passed"
}
# Each run of a script has a tmux server of its own: scripts run side by side
# (and other checkouts on the same machine run the same scripts with the same
# session names), and a server ends with its last session.
TMUX_SOCKET="cdindex-e2e-$(basename "$0" .sh)-$$"
tmux_cmd() { tmux -L "$TMUX_SOCKET" "$@"; }
# Runs a command in a detached 80x25 tmux session in folder $1; session name $2.
tmux_start() {
  local dir=$1 name=$2
  shift 2
  tmux_cmd kill-session -t "$name" 2>/dev/null || true
  tmux_cmd new-session -d -s "$name" -x 80 -y 25 -c "$dir" "$@"
}
tmux_keys() { local name=$1; shift; tmux_cmd send-keys -t "$name" "$@"; }
tmux_capture() { tmux_cmd capture-pane -p -t "$1" "${@:2}"; }
# Waits until the pane shows the text (or 10 s pass).
tmux_wait_for() {
  local name=$1 text=$2 i
  for i in $(seq 1 100); do
    tmux_capture "$name" | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  return 1
}
tmux_stop() { tmux_cmd kill-session -t "$1" 2>/dev/null || true; }
