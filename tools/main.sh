#!/usr/bin/env bash
# The main job: builds everything, then runs the ring path project and prints its values.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
build/bin/kestrum run examples/ring-path.json --dump
