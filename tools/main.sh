#!/usr/bin/env bash
# The main job: builds everything, then runs the road of a song: a generated
# 60-second song is recorded while it plays, resampled, turned into the ride's
# rings and the wall along them. Prints a summary; writes the meshes as OBJ files.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
build/bin/kestrum run examples/song-road.json --until song-over --report --dump-meshes build/meshes
