#!/usr/bin/env bash
# The host's saves: an empty file name is an error, a project whose load
# found damaged blocks is not saved over itself, by run --save or by store,
# unless --force is given, and the longest names save.
set -u
kestrum="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# "BUFS" counts 8 bytes, "BUFV" holds 3.
cat > "$dir/p.json" <<'JSON'
{"kestrum-project": 1, "channels": [{"id": "store", "type": "ByteStore",
  "blocks": [{"tag": "BUFS", "data": "CAAAAA=="}, {"tag": "BUFV", "data": "AQID"}]}]}
JSON
cp "$dir/p.json" "$dir/orig.json"
printf 'abc' > "$dir/bytes"

"$kestrum" run "$dir/p.json" --save "" 2>/dev/null && fail 'run --save "" succeeded'
"$kestrum" run "$dir/p.json" --save "$dir/p.json" 2>"$dir/err" && fail "run --save wrote over a damaged project"
grep -q "not saved over the file the project was loaded from" "$dir/err" || fail "no clear message: $(cat "$dir/err")"
"$kestrum" store "$dir/p.json" store "$dir/bytes" 2>/dev/null && fail "store wrote over a damaged project"
cmp -s "$dir/p.json" "$dir/orig.json" || fail "the damaged project changed"

"$kestrum" run "$dir/p.json" --save "$dir/other.json" 2>/dev/null || fail "saving to another file failed"
"$kestrum" store "$dir/p.json" store "$dir/bytes" --force 2>/dev/null || fail "store --force failed"
grep -q '"YWJj"' "$dir/p.json" || fail "store --force did not store the bytes"
# Any name the system takes can be saved to, over and stored into: the
# temporary file beside it is shortened where the name leaves it no room.
for name in "$(printf 'n%.0s' $(seq 245)).json" "$(printf '\xc3\xa9%.0s' $(seq 125)).json"; do
  "$kestrum" run "$dir/other.json" --save "$dir/$name" 2>"$dir/err" || fail "a new ${#name}-character name: $(cat "$dir/err")"
  "$kestrum" run "$dir/$name" --save "$dir/$name" 2>"$dir/err" || fail "saving over a ${#name}-character name: $(cat "$dir/err")"
  "$kestrum" store "$dir/$name" store "$dir/bytes" 2>"$dir/err" || fail "storing into a ${#name}-character name: $(cat "$dir/err")"
  grep -q '"YWJj"' "$dir/$name" || fail "store into a ${#name}-character name did not store the bytes"
done
[ -z "$(find "$dir" -name '*.tmp')" ] || fail "a temporary file was left: $(find "$dir" -name '*.tmp')"
echo "saves are safe"
