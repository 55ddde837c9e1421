#!/usr/bin/env bash
# The program takes the alternate screen and mouse capture, and every way of ending it (q,
# Control+c, SIGTERM) gives the shell its screen and terminal modes back.
set -uo pipefail
program=$1
source "$(dirname "$0")/tmux_lib.sh"
workdir=$(mktemp -d)
tmux_start 100 30
trap 'tmux -L "$TMUX_SOCKET" kill-server 2>/dev/null; rm -rf "$workdir"' EXIT

send "cd $workdir && stty -a > before.stty" Enter
sleep 0.3

run_and_end() {  # how expected_status
  local how=$1 expected=$2
  send 'clear' Enter
  send "$program --url ws://127.0.0.1:9/x; echo \"status=\$?\"" Enter
  wait_flag alternate_on 1 10 || fail "$how: no alternate screen"
  [ "$(pane_flag mouse_any_flag)$(pane_flag mouse_standard_flag)" != "00" ] || fail "$how: no mouse capture"
  case $how in
    q) send q ;;
    ctrl-c) send C-c ;;
    sigterm) pkill -TERM -f -- "$program --url ws://127.0.0.1:9/x" ;;
  esac
  wait_for "status=$expected" '' 10 || fail "$how: wrong exit status"
  [ "$(pane_flag alternate_on)" = 0 ] || fail "$how: still on the alternate screen"
  [ "$(pane_flag mouse_any_flag)$(pane_flag mouse_standard_flag)" = "00" ] || fail "$how: mouse capture left on"
  send 'stty -a > after.stty; cmp -s before.stty after.stty && echo "modes=same" || echo "modes=changed"' Enter
  wait_for "modes=same" '' 5 || fail "$how: terminal modes changed"
}

run_and_end q 0
run_and_end ctrl-c 0
run_and_end sigterm 143
echo "terminal modes: ok"
