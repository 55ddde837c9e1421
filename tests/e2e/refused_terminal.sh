#!/usr/bin/env bash
# A terminal type without cursor addressing cannot show the screen: the program says so on
# standard error and ends with status 1 before it sends the terminal anything.
set -uo pipefail
program=$1
source "$(dirname "$0")/tmux_lib.sh"
workdir=$(mktemp -d)
trap 'tmux -L "$TMUX_SOCKET" kill-server 2>/dev/null; rm -rf "$workdir"' EXIT

# A terminal type of our own that has everything but cursor addressing.
cat >"$workdir/nocup.src" <<'TI'
nocup|a screen terminal without cursor addressing,
	am, cols#80, lines#24, bel=^G, clear=\E[H\E[2J, cr=\r, cub1=^H, cud1=\n, ind=\n,
	smcup=\E[?1049h, rmcup=\E[?1049l,
TI
tic -x -o "$workdir/terminfo" "$workdir/nocup.src" || { echo "FAIL: tic" >&2; exit 1; }

expect_refused() {  # TERM
  local status
  TERMINFO="$workdir/terminfo" TERM=$1 "$program" --url ws://127.0.0.1:9/x </dev/null >"$workdir/out" 2>"$workdir/err"
  status=$?
  [ "$status" = 1 ] || { echo "FAIL: TERM=$1 ended with status $status" >&2; exit 1; }
  [ ! -s "$workdir/out" ] || { echo "FAIL: TERM=$1 wrote $(wc -c <"$workdir/out") bytes" >&2; exit 1; }
  grep -qx "Error: the terminal type '$1' cannot move the cursor, so the screen cannot be drawn" "$workdir/err" ||
    { echo "FAIL: TERM=$1 said: $(cat "$workdir/err")" >&2; exit 1; }
}
expect_refused dumb
expect_refused nocup

# In a real terminal, as a user meets it: the error and the status, no alternate screen, and
# the shell's prompt right after.
tmux_start 120 24
send "clear; TERM=dumb $program --url ws://127.0.0.1:9/x; echo \"status=\$?\"" Enter
wait_for 'status=1' '' 10 || fail "TERM=dumb did not end with status 1"
[ "$(pane_flag alternate_on)" = 0 ] || fail "TERM=dumb took the alternate screen"
screen_text | grep -qx "Error: the terminal type 'dumb' cannot move the cursor, so the screen cannot be drawn" ||
  fail "TERM=dumb: no error line"
[ "$(screen_text | grep -c .)" = 3 ] || fail "TERM=dumb drew more than its error"
echo "refused terminal: ok"
