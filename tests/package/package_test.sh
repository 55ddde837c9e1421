#!/usr/bin/env bash
# Builds the Debian package and checks it unpacked, never installed: its files, a Depends line
# that names the package of every library the programs link, lintian, both programs from the
# unpacked tree (versions; the client showing rows from the simulator over WebSocket and over
# QUIC), and both manual pages: no warning, 80 columns, the package's version, and exactly the
# options of --help with their texts.
set -uo pipefail
src=${1:?usage: package_test.sh SOURCE_DIR TREE} tree=${2:?usage: package_test.sh SOURCE_DIR TREE}
source "$src/tests/e2e/tmux_lib.sh"
export LC_ALL=C.UTF-8

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  tmux -L "$TMUX_SOCKET" kill-server 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
die() { echo "FAIL: $*" >&2; exit 1; }

"$src/scripts/package" "$tree" >"$work/package.out" || die "scripts/package failed"
deb=$(tail -n 1 "$work/package.out")
version=$(dpkg-deb -f "$deb" Version)
[ "$(dpkg-deb -f "$deb" Package)" = varediz-are ] || die "wrong package name"
[ "$(basename "$deb")" = "varediz-are_${version}_amd64.deb" ] || die "unexpected file name $deb"
grep -qE "^project\(varediz-are VERSION $version " "$src/CMakeLists.txt" ||
  die "package version $version is not the project's"

# 1. Exactly these files, owned by root, programs executable and the rest read-only.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort >"$work/files"
sort >"$work/expected" <<'EOF'
-rwxr-xr-x root/root ./usr/bin/varediz-are
-rwxr-xr-x root/root ./usr/bin/varediz-are-sim
-rw-r--r-- root/root ./usr/share/doc/varediz-are/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/varediz-are/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/varediz-are/copyright
-rw-r--r-- root/root ./usr/share/man/man1/varediz-are-sim.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/varediz-are.1.gz
EOF
diff "$work/expected" "$work/files" >&2 || die "the package's files differ from the list above"
root=$work/root
dpkg-deb -x "$deb" "$root" || die "dpkg-deb -x failed"
doc=$root/usr/share/doc/varediz-are
zcmp "$doc/README.md.gz" "$src/README.md" || die "README.md.gz is not the README"
head -n 1 "$doc/copyright" | grep -qF 'copyright-format/1.0/' || die "copyright is not machine-readable"
zcat "$doc/changelog.gz" | head -n 1 | grep -qF "varediz-are ($version)" || die "changelog is not of $version"

# 2. Depends names the package of every library the programs link, ngtcp2's among them, and
# no development package.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
tr ',|' '\n\n' <<<"$depends" | sed -E 's/\(.*\)//; s/ //g' | grep . | sort -u >"$work/depends"
for program in varediz-are varediz-are-sim; do
  bin=$root/usr/bin/$program
  ldd "$bin" >"$work/ldd" || die "ldd $program failed"
  for soname in $(objdump -p "$bin" | awk '$1 == "NEEDED" { print $2 }'); do
    path=$(awk -v s="$soname" '$1 == s && $2 == "=>" { print $3 }' "$work/ldd")
    [ -n "$path" ] || die "$program: $soname not found"
    owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(realpath "$path")" 2>/dev/null) ||
      die "$program: no package owns $path"
    owner=${owner%%:*}
    grep -qxF "$owner" "$work/depends" || die "$program links $soname from $owner, which Depends lacks"
  done
done
grep -qE '^libngtcp2-[0-9]+$' "$work/depends" || die "Depends lacks libngtcp2"
grep -qE '^libngtcp2-crypto-gnutls[0-9]+$' "$work/depends" || die "Depends lacks libngtcp2-crypto-gnutls"
grep -E -- '-dev$' "$work/depends" && die "Depends names a development package"

# 3. lintian: no error.
lintian --fail-on error "$deb" >"$work/lintian" 2>&1 || { cat "$work/lintian" >&2; die "lintian reports errors"; }

# 4. The programs, from the unpacked tree.
client=$root/usr/bin/varediz-are sim=$root/usr/bin/varediz-are-sim
for program in "$client" "$sim"; do
  out=$("$program" --version) || die "$program --version failed"
  [[ $out == "$version ("*")" ]] || die "$program --version says '$out', not $version"
  # The package is the same wherever the source was.
  grep -qF "$src" "$program" && die "$program holds the path of the source tree"
done

"$sim" --port 0 --quic-port 0 --make-ca "$work/ca" --symbols 300 --log "$work/sim.log" >"$work/ports" &
sim_pid=$!
for _ in $(seq 100); do [ "$(wc -l <"$work/ports")" -ge 2 ] && break; sleep 0.1; done
ws_port=$(sed -n 1p "$work/ports") quic_port=$(sed -n 2p "$work/ports")
[ -n "$quic_port" ] || die "the simulator printed no ports"
tmux_start 100 30
trap cleanup EXIT  # tmux_start sets a trap of its own

# run_client NAME ARGS...: the client until it shows connected rows, then q and status 0.
run_client() {
  local name=$1
  shift
  send "clear; $*; echo $name-status=\$?" Enter
  wait_for '● Connected' '' 15 || fail "$name: never connected"
  local deadline=$((SECONDS + 10))
  until screen_text | grep -A1 ' Sym     Last' | tail -n 1 | grep -qE '│ [A-Z.]+ +[0-9]+\.[0-9]+'; do
    [ $SECONDS -le $deadline ] || fail "$name: no rows in the table"
    sleep 0.1
  done
  send q
  wait_for "$name-status=0" '' 10 || fail "$name: did not end with status 0"
}
run_client ws "$client --url ws://127.0.0.1:$ws_port/api/ws/scanner"
run_client quic "SSL_CERT_FILE=$work/ca/ca.pem $client --protocol quic --quic-url quic://127.0.0.1:$quic_port"

# 5. The manual pages.
# help_options PROGRAM: "NAMES<tab>HELP" for each option of --help. CLI11's layout: the names in a
# 30-column field and the help after it, or, when the names fill the field, the help alone on
# the next line.
help_options() {
  "$1" --help | awk '
    function emit(h) { sub(/ +$/, "", h); print names "\t" h; names = "" }
    /^  -/ {
      if (names != "") emit(same_line)
      names = $1
      same_line = substr($0, 30, 1) == " " ? substr($0, 31) : ""
      next
    }
    names != "" && substr($0, 1, 30) ~ /^ +$/ && substr($0, 31, 1) != " " { emit(substr($0, 31)); next }
    names != "" { emit(same_line) }
    END { if (names != "") emit(same_line) }'
}
squeeze() { tr -s ' \n' '  '; }
for program in varediz-are varediz-are-sim; do
  page=$root/usr/share/man/man1/$program.1.gz
  MANWIDTH=80 man --warnings -l "$page" >"$work/page" 2>"$work/warnings"
  [ -s "$work/warnings" ] && { cat "$work/warnings" >&2; die "man warns about $program.1"; }
  [ "$(wc -L <"$work/page")" -le 80 ] || die "$program.1 is wider than 80 columns"
  tail -n 1 "$work/page" | grep -qF "varediz-are $version" || die "$program.1 is not of version $version"

  # Wide enough that no paragraph breaks, so each help text stands on one line.
  MANWIDTH=1000 man -l "$page" 2>/dev/null | squeeze >"$work/flat"
  help_options "$root/usr/bin/$program" >"$work/options"
  [ -s "$work/options" ] || die "no options read from $program --help"
  while IFS=$'\t' read -r names help; do
    [ -z "$help" ] || grep -qF -- "$(printf '%s' "$help" | squeeze)" "$work/flat" ||
      die "$program.1 lacks the help text of $names: $help"
  done <"$work/options"
  cut -f1 "$work/options" | tr ',' '\n' | grep -- '^--' | sort -u >"$work/help-names"
  MANWIDTH=1000 man -l "$page" 2>/dev/null | sed -n '/^OPTIONS/,/^[A-Z]/p' | grep -oE -- '--[a-z0-9-]+' |
    sort -u >"$work/page-names"
  diff "$work/help-names" "$work/page-names" >&2 || die "$program.1 and --help name different options"
done
echo "package: ok"
