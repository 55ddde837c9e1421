#!/usr/bin/env bash
# The simulator's --record and --replay as a user runs them: the exit statuses, the key kept
# out of the process list, a full disk, a recorder killed mid-write, and files that are no
# recording or are cut short.
# Usage: record_cli.sh SIMULATOR
set -uo pipefail
sim=$1
dir=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Waits up to 20 s for a file to have LINES lines.
wait_lines() {  # file lines
  for _ in $(seq 200); do [ -f "$1" ] && [ "$(wc -l <"$1")" -ge "$2" ] && return 0; sleep 0.1; done
  return 1
}

# A market to record, with a fast pace so that a few seconds hold many messages.
"$sim" --port 0 --update-ms 20 --log "$dir/market.log" >"$dir/market.port" &
pids+=($!)
wait_lines "$dir/market.port" 1 || { echo "the market did not start" >&2; exit 1; }
port=$(head -n 1 "$dir/market.port")
url="ws://127.0.0.1:$port/api/ws/scanner"

# Recorded until SIGTERM: status 0, the key neither in the process list nor in the file.
"$sim" --record "$dir/feed.rec" --from "$url" --api-key S3CRET-KEY 2>"$dir/record.err" &
rec=$!
pids+=($rec)
wait_lines "$dir/record.err" 2 || fail "no progress from the recorder"
grep -q 'recording .*feed.rec: connected, 1 connections, [1-9][0-9]* messages' "$dir/record.err" ||
  fail "progress does not say connected: $(cat "$dir/record.err")"
tr '\0' ' ' <"/proc/$rec/cmdline" | grep -q S3CRET-KEY && fail "the key is in the process list"
kill -TERM "$rec"
wait "$rec"
status=$?
[ "$status" -eq 0 ] || fail "recorder ended with $status after SIGTERM"
grep -q 'api_key=S3CRET-KEY' "$dir/market.log" || fail "the market was not given the key"
grep -qa S3CRET-KEY "$dir/feed.rec" && fail "the key is in the file"

# Its replay lists the one connection, warns of nothing, and listens.
"$sim" --replay "$dir/feed.rec" --port 0 >"$dir/replay.port" 2>"$dir/replay.err" &
pids+=($!)
wait_lines "$dir/replay.port" 1 || fail "the replay did not listen: $(cat "$dir/replay.err")"
grep -q 'connection 1 (ws): .*, [1-9][0-9]* messages' "$dir/replay.err" || fail "no list of connections: $(cat "$dir/replay.err")"
grep -q warning "$dir/replay.err" && fail "a whole recording was warned of: $(cat "$dir/replay.err")"

# Killed without a chance to finish: what it flushed a second before is readable, with a warning.
"$sim" --record "$dir/killed.rec" --from "$url" 2>"$dir/killed.err" &
rec=$!
pids+=($rec)
wait_lines "$dir/killed.err" 3 || fail "no progress from the second recorder"
kill -KILL "$rec"
wait "$rec" 2>/dev/null
"$sim" --replay "$dir/killed.rec" --port 0 >"$dir/killed.port" 2>"$dir/killed-replay.err" &
pids+=($!)
wait_lines "$dir/killed.port" 1 || fail "a killed recording was not served: $(cat "$dir/killed-replay.err")"
grep -q "recorded from ws://127.0.0.1:$port at .*, [1-9][0-9]* messages" "$dir/killed-replay.err" ||
  fail "nothing of a killed recording: $(cat "$dir/killed-replay.err")"
grep -q "warning: $dir/killed.rec: " "$dir/killed-replay.err" || fail "no warning naming a killed recording"

# A cut inside the last record: served up to the record before, with a warning naming the file.
size=$(stat -c %s "$dir/feed.rec")
head -c $((size - 3)) "$dir/feed.rec" >"$dir/cut.rec"
"$sim" --replay "$dir/cut.rec" --port 0 >"$dir/cut.port" 2>"$dir/cut.err" &
pids+=($!)
wait_lines "$dir/cut.port" 1 || fail "a cut recording was not served: $(cat "$dir/cut.err")"
grep -q "warning: $dir/cut.rec: " "$dir/cut.err" || fail "no warning naming a cut recording: $(cat "$dir/cut.err")"

# A full disk: said on stderr, status 1.
"$sim" --record /dev/full --from "$url" 2>"$dir/full.err"
status=$?
[ "$status" -eq 1 ] || fail "recording onto a full disk ended with $status"
grep -q '/dev/full: .*No space left on device' "$dir/full.err" || fail "no word of the full disk: $(cat "$dir/full.err")"

# Files that are no recording, or of another version: refused before listening, naming the
# file, with the status of a file the simulator cannot read (as an unreadable --tls-cert).
printf '{"type":"ping"}\n' >"$dir/foreign.rec"
printf 'varediz-are recording\n7\n' >"$dir/version.rec"
for f in foreign.rec version.rec; do
  "$sim" --replay "$dir/$f" --port 0 >"$dir/$f.out" 2>"$dir/$f.err"
  status=$?
  [ "$status" -eq 1 ] || fail "$f: status $status"
  [ -s "$dir/$f.out" ] && fail "$f: listened"
  grep -q "$dir/$f" "$dir/$f.err" || fail "$f: the message does not name the file: $(cat "$dir/$f.err")"
done

# Options that make the pretend market are refused with --replay as settings errors.
for opt in "--seed 3" "--update-ms 10" "--flood-updates" "--quic-stall"; do
  # shellcheck disable=SC2086
  "$sim" --replay "$dir/feed.rec" $opt --port 0 >/dev/null 2>&1
  status=$?
  [ "$status" -ne 0 ] && [ "$status" -ne 1 ] || fail "--replay with $opt: status $status"
done

[ "$failures" -eq 0 ] || exit 1
echo "record and replay: all checks passed"
