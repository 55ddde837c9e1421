#!/usr/bin/env bash
# The program takes the alternate screen and mouse capture, and every way of ending it (q,
# Control+c, SIGTERM, SIGHUP, its input ending) gives the shell its screen and terminal modes
# back; when its terminal is closed under it, it ends at once.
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
    sighup) pkill -HUP -f -- "$program --url ws://127.0.0.1:9/x" ;;
  esac
  wait_for "status=$expected" '' 10 || fail "$how: wrong exit status"
  modes_restored "$how"
}

modes_restored() {  # how
  [ "$(pane_flag alternate_on)" = 0 ] || fail "$1: still on the alternate screen"
  [ "$(pane_flag mouse_any_flag)$(pane_flag mouse_standard_flag)" = "00" ] || fail "$1: mouse capture left on"
  # Spelled so that the command line itself does not show the text waited for.
  send 'stty -a > after.stty; echo "modes=$(cmp -s before.stty after.stty && echo same || echo changed)"' Enter
  wait_for "modes=same" '' 5 || fail "$1: terminal modes changed"
}

shell='env -i HOME="$HOME" PATH="$PATH" TERM=tmux-256color LANG=C.UTF-8 bash --norc --noprofile'

run_and_end q 0
run_and_end ctrl-c 0
run_and_end sigterm 143
run_and_end sighup 129

# The input ends under the running program: its input is the terminal of a second window,
# which is then closed. The program says so, ends with status 1 and gives its own terminal back.
t new-window -d -n input "exec sleep 600"
input_tty=$(t display-message -p -t input '#{pane_tty}')
send 'clear' Enter
send "$program --url ws://127.0.0.1:9/input <$input_tty 2>input.err; echo \"status=\$?\"" Enter
wait_flag alternate_on 1 10 || fail "input ended: no alternate screen"
t kill-window -t input
wait_for "status=1" '' 10 || fail "input ended: wrong exit status"
[ "$(cat "$workdir/input.err")" = "Error: the terminal's input has ended" ] ||
  fail "input ended: said '$(cat "$workdir/input.err")'"
modes_restored "input ended"

# The terminal closes under the program: its window is killed while this one watches. With no
# terminal left to restore, the program must end at once rather than linger or spin.
t new-window -d -n closing "$shell"
sleep 0.3
t send-keys -t closing "$program --url ws://127.0.0.1:9/closing" Enter
deadline=$((SECONDS + 10))
until [ "$(t display-message -p -t closing '#{alternate_on}')" = 1 ]; do
  [ $SECONDS -le $deadline ] || fail "terminal closed: no alternate screen"
  sleep 0.1
done
pid=$(pgrep -f -- "$program --url ws://127.0.0.1:9/closing")
[ -n "$pid" ] || fail "terminal closed: program not found"
t kill-window -t closing
running() { [ -e "/proc/$1" ] && [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" != Z ]; }
for _ in $(seq 20); do running "$pid" || break; sleep 0.1; done
if running "$pid"; then
  kill -KILL "$pid"
  fail "terminal closed: the program was still running 2 s later"
fi
echo "terminal modes: ok"
