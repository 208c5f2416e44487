#!/usr/bin/env bash
# The README and the guides match the tree: every path they name exists, and
# every plug-in has its tests where the plug-in guide says (beside it, or in a
# test file the guide names for the plug-ins tested together). The platform's
# tests make their temporary folders with the test kit's TempDir. The
# engine's rooms do not include the facade's header.
# Usage: tree_test.sh SOURCE_DIR
set -u
cd "$1" || exit 1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

for doc in README.md docs/*.md; do
  for path in $(grep -oE '`(engine|platform|track|spectrum|audio|text|strings|xml|image|online|system|tools|bench|examples|docs)/[A-Za-z0-9_./-]*`' "$doc" | tr -d '`' | sort -u); do
    [ -e "$path" ] || fail "$doc names $path, which does not exist"
  done
done

guide=docs/adding-a-plugin.md
together=$(grep -oE '`[a-z]+/[A-Za-z/]*[A-Za-z_]+_test\.cpp`' "$guide" | tr -d '`' | sort -u)
plugins=0
for cmake in */*/CMakeLists.txt; do
  dir=$(dirname "$cmake")
  for name in $(grep -oE '^kestrum_plugin\([A-Za-z]+' "$cmake" | cut -d'(' -f2); do
    plugins=$((plugins + 1))
    [ -f "$dir/${name}_test.cpp" ] && continue
    found=""
    for t in $together; do
      [ -f "$t" ] && grep -qw "$name" "$t" && grep -qw "$name" "$guide" && found="$t"
    done
    [ -n "$found" ] || fail "$name has no $dir/${name}_test.cpp, and $guide names no test file that tests it"
  done
done
[ "$plugins" -gt 0 ] || fail "no plug-ins found"

for t in $(grep -rlE 'mkdtemp|temp_directory_path' platform/*/tests); do
  fail "$t makes its own temporary folder; engine/testkit/temp_dir.h has one"
done

# No room compiles the facade: besides engine.cpp, only the project file room
# (its operations are Engine's) and the services handed the engine as it is
# made include kestrum/engine.h, and no header does.
for f in $(grep -rlE '^#include "kestrum/engine\.h"' engine/src engine/include); do
  case "$f" in
    engine/src/engine.cpp | engine/src/project/*.cpp | engine/src/audio/sound_channel.cpp | \
      engine/src/mesh/device_use.cpp | engine/src/mesh/mesh_dump.cpp) ;;
    *) fail "$f includes kestrum/engine.h, the facade" ;;
  esac
done

[ "$failed" = 0 ] && echo "the tree matches its docs"
