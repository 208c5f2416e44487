#!/usr/bin/env bash
# The host's promises on the command line: help on standard output, one-line
# usage errors, failures reported by the exit status, outputs checked before a
# run starts, an interrupt that ends the run cleanly, and --dump showing
# computed values.
set -u
kestrum="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

cat > "$dir/p.json" <<'JSON'
{"kestrum-project": 1, "channels": [
  {"id": "a", "type": "Value"},
  {"id": "t", "type": "Text", "text": "x"},
  {"id": "clock", "type": "Clock"},
  {"id": "ramp", "type": "Curve", "input": "clock", "points": [[0, 0], [1, 60]]},
  {"id": "store", "type": "ByteStore"}]}
JSON
echo '{"channels": []}' > "$dir/headerless.json"
echo '{"kestrum-project": 2, "channels": []}' > "$dir/v2.json"
: > "$dir/file"
p="$dir/p.json"

# expect STATUS STDOUT-PATTERN STDERR-PATTERN -- ARGS...: an empty pattern asks for empty output.
expect() {
  local status="$1" out="$2" err="$3"
  shift 4
  "$kestrum" "$@" > "$dir/out" 2> "$dir/err"
  local got=$?
  [ "$got" = "$status" ] || fail "kestrum $* exited $got, not $status: $(head -c 300 "$dir/err")"
  if [ -z "$out" ]; then [ ! -s "$dir/out" ] || fail "kestrum $*: unexpected output: $(head -c 200 "$dir/out")"
  else grep -Eq -- "$out" "$dir/out" || fail "kestrum $*: output lacks /$out/: $(head -c 200 "$dir/out")"; fi
  if [ -z "$err" ]; then [ ! -s "$dir/err" ] || fail "kestrum $*: unexpected errors: $(head -c 200 "$dir/err")"
  else grep -Eq -- "$err" "$dir/err" || fail "kestrum $*: errors lack /$err/: $(head -c 300 "$dir/err")"; fi
}
# A usage error: status 2, nothing on standard output, one line naming it.
usage_error() {
  local err="$1"
  shift
  expect 2 "" "^kestrum: $err \(see kestrum --help\)\$" -- "$@"
  [ "$(wc -l < "$dir/err")" = 1 ] || fail "kestrum $*: more than one line: $(cat "$dir/err")"
}

for help in "--help" "-h" "help" "run --help" "list -h" "store --help" "run $p --dump --help"; do
  # shellcheck disable=SC2086
  expect 0 "^usage:" "" -- $help
done
"$kestrum" --help | grep -q -- "--dump-textures DIR" || fail "the usage lacks --dump-textures"

usage_error "no command given"
usage_error "unknown command bogus" bogus
usage_error "unknown option --bogus" run "$p" --bogus
usage_error "--frames 99999999999999999999999 is out of range" run "$p" --frames 99999999999999999999999
usage_error "--frames takes a count of 0 or more" run "$p" --frames -1
usage_error "--frames needs a count" run "$p" --frames
usage_error "list does not take --save" list --save x
usage_error "store does not take --dump" store "$p" store "$dir/file" --dump
usage_error "--force goes with --save" run "$p" --force
usage_error "run takes one project file" run

expect 1 "" "header is missing" -- run "$dir/headerless.json"
expect 1 "" "project version 2 is not one this engine reads" -- run "$dir/v2.json"
expect 1 "" "--until: \"t\" is a \"Text\" channel, not a Value channel" -- run "$p" --until t
expect 1 "" "--until: the project has no channel \"nope\"" -- run "$p" --until nope
expect 1 "" "stopped after 5 frames; \"a\" never rose above 0" -- run "$p" --until a --frames 5
expect 1 "" "No such file or directory" -- store "$p" store "$dir/missing"
[ "$(grep -c . "$dir/err")" = 1 ] || fail "store of a missing file: more than one line: $(cat "$dir/err")"

# A file that does not hold what its size says is stored whole or not at all:
# one line, exit 1, the project as it was. /proc's files give a size of 0;
# sysfs's give a page and hold a line.
cp "$p" "$dir/before.json"
for row in "/proc/cpuinfo|holds more than the 0 bytes its size gives" \
           "/sys/devices/system/cpu/online|the file ended after [0-9]+ of its [0-9]+ bytes"; do
  file="${row%%|*}"
  [ -r "$file" ] || { echo "no $file here: that row is not run"; continue; }
  expect 1 "" "^kestrum: $file: .*${row#*|}" -- store "$p" store "$file"
  [ "$(grep -c '^kestrum:' "$dir/err")" = 1 ] || fail "store of $file: $(cat "$dir/err")"
  cmp -s "$p" "$dir/before.json" || fail "store of $file changed the project"
done

# Every output place is checked before the run: nothing is written when one is bad.
for bad in "--dump-textures $dir/file/sub" "--dump-meshes $dir/file/sub" "--dump-frame $dir/none/f.png" \
           "--dump-frame $dir" "--save $dir/none/s.json"; do
  # shellcheck disable=SC2086
  expect 1 "" "^kestrum: ${bad%% *}: " -- run "$p" --save "$dir/saved.json" --dump $bad
  [ ! -e "$dir/saved.json" ] || fail "run with a bad $bad saved the project"
done

# --dump adds the value of a channel computed when read, and changes nothing else.
expect 0 '"ramp"' "" -- run "$p" --frames 30 --dump
python3 - "$dir/out" <<'PY' || fail "--dump: $(cat "$dir/out")"
import json, sys
d = json.load(open(sys.argv[1]))
assert d["ramp"] == {"input": "clock", "points": [[0, 0], [1, 60]], "value": 60 * d["clock"]["value"]}, d
assert d["a"] == {"value": 0} and d["t"] == {"text": "x"}, d
PY

# An interrupt ends the run after the frame in progress, writes what was asked
# for but the save, and exits 130.
for signal in INT TERM; do
  rm -rf "$dir/saved.json" "$dir/meshes" "$dir/runtime"
  mkdir -m 700 "$dir/runtime"
  XDG_RUNTIME_DIR="$dir/runtime" "$kestrum" run "$p" --frames 1000000000000 --dump --report --save "$dir/saved.json" --dump-meshes "$dir/meshes" \
    > "$dir/out" 2> "$dir/err" &
  pid=$!
  # The window is registered once the host catches interrupts: then the run is under way.
  for _ in $(seq 300); do compgen -G "$dir/runtime/kestrum-windows/*.sock" > /dev/null && break; sleep 0.1; done
  sleep 0.5
  kill -"$signal" "$pid"
  wait "$pid"
  got=$?
  [ "$got" = 130 ] || fail "SIG$signal: exited $got, not 130: $(cat "$dir/err")"
  grep -Eq "^kestrum: interrupted after [0-9]+ frames$" "$dir/err" || fail "SIG$signal: $(cat "$dir/err")"
  grep -q '"ramp"' "$dir/out" && grep -Eq "^frames: [0-9]+$" "$dir/out" || fail "SIG$signal: no dump or report"
  grep -q "wrote 0 mesh file(s)" "$dir/err" || fail "SIG$signal: the meshes were not written"
  [ ! -e "$dir/saved.json" ] || fail "SIG$signal: an interrupted run was saved"
done

[ "$failed" = 0 ] && echo "the host keeps its promises"
