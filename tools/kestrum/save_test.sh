#!/usr/bin/env bash
# The host's saves: an empty file name is an error, and a project whose load
# found damaged blocks is not saved over itself, by run --save or by store,
# unless --force is given.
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
echo "saves are safe"
