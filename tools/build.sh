#!/usr/bin/env bash
# Configures and builds the given presets (default: release and dev).
# --program builds the executable alone, without the test and benchmark programs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
target=()
if [ "${1:-}" = "--program" ]; then target=(--target RoZaruzeClient); shift; fi
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(release dev)
for p in "${presets[@]}"; do
  # Configured again when the presets changed since (a preset's cache variable only applies then).
  if [ ! -f "build/$p/build.ninja" ] || [ CMakePresets.json -nt "build/$p/build.ninja" ]; then cmake --preset "$p" >/dev/null; fi
  cmake --build --preset "$p" "${target[@]}"
done
