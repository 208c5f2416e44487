#!/usr/bin/env bash
# Builds everything and runs every test. KESTRUM_SANITIZE=address,undefined (or thread)
# builds into build-<sanitizer> with the sanitizers on. Arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${KESTRUM_SANITIZE:-}" ]; then
  export BUILD_DIR="build-${KESTRUM_SANITIZE//,/-}"
  bash tools/build.sh -DKESTRUM_SANITIZE="$KESTRUM_SANITIZE" -DKESTRUM_BUILD_BENCH=OFF "$@"
else
  bash tools/build.sh "$@"
fi
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j "$(nproc)"
