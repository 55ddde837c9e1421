# Helpers for driving the real program in a private tmux server.
# Usage: source this file, then tmux_start COLS ROWS; the session runs a plain bash.

TMUX_SOCKET="varediz-$$-$RANDOM"
TMUX_SESSION=t

t() { tmux -L "$TMUX_SOCKET" "$@"; }

tmux_start() {
  t -u -f /dev/null new-session -d -s "$TMUX_SESSION" -x "$1" -y "$2" \
    "env -i HOME=\"$HOME\" PATH=\"$PATH\" TERM=tmux-256color LANG=C.UTF-8 bash --norc --noprofile"
  t set-option -g status off
  trap 'tmux -L "$TMUX_SOCKET" kill-server 2>/dev/null' EXIT
  wait_for 'bash' '' 5 >/dev/null 2>&1 || true
  t send-keys -t "$TMUX_SESSION" 'PS1="$ "; clear' Enter
  sleep 0.2
}

screen_text() { t capture-pane -p -t "$TMUX_SESSION"; }
screen_styled() { t capture-pane -p -e -t "$TMUX_SESSION"; }
pane_flag() { t display-message -p -t "$TMUX_SESSION" "#{$1}"; }
send() { t send-keys -t "$TMUX_SESSION" "$@"; }

# wait_for TEXT [unused] SECONDS: polls the screen until TEXT shows or the deadline passes.
wait_for() {
  local text=$1 deadline=$((SECONDS + ${3:-10}))
  while [ $SECONDS -le $deadline ]; do
    if screen_text | grep -qF -- "$text"; then return 0; fi
    sleep 0.1
  done
  echo "timed out waiting for: $text" >&2
  screen_text >&2
  return 1
}

# wait_flag NAME VALUE SECONDS: polls a tmux pane format until it has VALUE.
wait_flag() {
  local deadline=$((SECONDS + ${3:-10}))
  while [ $SECONDS -le $deadline ]; do
    [ "$(pane_flag "$1")" = "$2" ] && return 0
    sleep 0.1
  done
  echo "timed out waiting for $1=$2 (is $(pane_flag "$1"))" >&2
  return 1
}

fail() { echo "FAIL: $*" >&2; screen_text >&2; exit 1; }
