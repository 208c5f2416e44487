#!/usr/bin/env bash
# The host's promises on the command line: help on standard output, one-line
# usage errors, failures reported by the exit status, outputs checked before a
# run starts, an interrupt that ends the run cleanly (a load or a save at
# once, however many signals come), a project read only from a regular file,
# --dump showing computed values, and output that cannot be written failing.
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

# A project is read only from a regular file: a device or a pipe without a
# writer fails at once. A build that reads on or waits is ended before it
# grows past 300 MB or 20 s.
bounded() {
  "$kestrum" "$@" > "$dir/out" 2> "$dir/err" &
  local pid=$! rss
  for _ in $(seq 200); do
    kill -0 "$pid" 2> /dev/null || break
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2> /dev/null)
    [ "${rss:-0}" -lt 300000 ] || break
    sleep 0.1
  done
  kill -KILL "$pid" 2> /dev/null
  wait "$pid"
}
mkfifo "$dir/fifo.json"
for project in /dev/zero "$dir/fifo.json"; do
  bounded run "$project"
  got=$?
  [ "$got" = 1 ] && [ "$(cat "$dir/err")" = "error: $project: is not a regular file" ] ||
    fail "run $project: exited $got: $(head -c 300 "$dir/err")"
done

# A NUL byte ends no project: what follows it is refused as any other text
# after the project is, and the file is not saved over.
{ cat "$p"; printf '\0{"more": 1}\n'; } > "$dir/nul.json"
cp "$dir/nul.json" "$dir/nul-before.json"
expect 1 "" "^error: $dir/nul.json: not valid JSON: a NUL byte at line 7, column 1\$" -- run "$dir/nul.json" --save "$dir/nul.json"
cmp -s "$dir/nul.json" "$dir/nul-before.json" || fail "a project with a NUL byte was saved over"

# A save replaces its file through a temporary file beside it: a place that
# cannot take one is refused before the run, with the reason.
"$kestrum" run "$p" --until a --frames 5 --save /dev/stdout 2> "$dir/err" | cat > "$dir/out"
got=${PIPESTATUS[0]}
[ "$got" = 1 ] && [ ! -s "$dir/out" ] && [ "$(cat "$dir/err")" = "kestrum: --save: cannot save to /dev/stdout: is not a regular file; a save writes a temporary file beside it and renames it over it" ] ||
  fail "--save /dev/stdout: exited $got: $(cat "$dir/err")"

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

# An interrupt while the project loads, or while it is saved, ends the host at
# once; a save is not left half done, nor its temporary file behind. The
# load holds the project open: the interrupt comes then, or once it has let
# it go and the save is under way.
python3 - "$dir/big.json" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write('{"kestrum-project": 1, "channels": [%s]}\n' % ", ".join('{"id": "v%d", "type": "Value"}' % i for i in range(100000)))
PY
cp "$dir/big.json" "$dir/big-before.json"
holds_project() { ls -l "/proc/$1/fd" 2> /dev/null | grep -q -- "-> $dir/big.json\$"; }
for stage in loading saving; do
  "$kestrum" run "$dir/big.json" --frames 0 --save "$dir/big.json" > "$dir/out" 2> "$dir/err" &
  pid=$!
  for _ in $(seq 2000); do holds_project "$pid" && break; kill -0 "$pid" 2> /dev/null || break; sleep 0.005; done
  if [ "$stage" = saving ]; then
    for _ in $(seq 2000); do holds_project "$pid" || break; sleep 0.005; done
  fi
  kill -TERM "$pid"
  wait "$pid"
  got=$?
  case $stage in
    loading) line="kestrum: interrupted while loading the project" ;;
    saving) line="kestrum: interrupted while saving the project; it was not saved" ;;
  esac
  [ "$got" = 130 ] && [ "$(cat "$dir/err")" = "$line" ] || fail "SIGTERM while $stage: exited $got: $(head -c 300 "$dir/err")"
  cmp -s "$dir/big.json" "$dir/big-before.json" || fail "SIGTERM while $stage: the project was changed"
  [ -z "$(find "$dir" -name '.big.json.*')" ] || fail "SIGTERM while $stage: a temporary file was left"
done

# However many interrupts come, and however close together, a store under
# way removes its temporary file and ends with its line and exit 130. Two
# back to back once caught the host between its handler and the next signal.
head -c 60000000 /dev/urandom > "$dir/big.bin"
cp "$p" "$dir/s.json"
for try in $(seq 8); do
  "$kestrum" store "$dir/s.json" store "$dir/big.bin" > "$dir/out" 2> "$dir/err" &
  pid=$!
  end=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$end" ] && ! compgen -G "$dir/.s.json.*.tmp" > /dev/null; do
    kill -0 "$pid" 2> /dev/null || break
  done
  kill -TERM "$pid" 2> /dev/null
  kill -TERM "$pid" 2> /dev/null
  wait "$pid"
  got=$?
  # A host held up past the whole save has nothing left to interrupt.
  [ "$got" = 0 ] && { cp "$p" "$dir/s.json"; continue; }
  [ "$got" = 130 ] && [ "$(tail -n 1 "$dir/err")" = "kestrum: interrupted; the project was not changed" ] ||
    fail "two SIGTERMs during store, try $try: exited $got: $(tail -c 300 "$dir/err")"
  cmp -s "$dir/s.json" "$p" || fail "two SIGTERMs during store, try $try: the project was changed"
  [ -z "$(find "$dir" -name '.s.json.*')" ] || fail "two SIGTERMs during store, try $try: a temporary file was left"
  rm -f "$dir"/.s.json.*
done

# Output that cannot be written fails the command, with one line naming
# standard output: a full disc, or no standard output at all.
for args in "list" "run $p --dump" "run $p --report" "--help"; do
  for to in /dev/full closed; do
    # shellcheck disable=SC2086
    if [ "$to" = closed ]; then "$kestrum" $args >&- 2> "$dir/err"; else "$kestrum" $args > "$to" 2> "$dir/err"; fi
    got=$?
    reason="No space left on device"
    [ "$to" = closed ] && reason="Bad file descriptor"
    [ "$got" = 1 ] && [ "$(grep -c "standard output" "$dir/err")" = 1 ] &&
      [ "$(tail -n 1 "$dir/err")" = "kestrum: standard output: $reason" ] ||
      fail "kestrum $args to $to: exited $got: $(tail -c 300 "$dir/err")"
  done
done

[ "$failed" = 0 ] && echo "the host keeps its promises"
