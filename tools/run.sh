#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the program's main job
# under Wine: the window-less export of a diagnostic file.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash tools/install-deps.sh
bash tools/build.sh release
bash tools/wine-prefix.sh
source tools/env.sh

exe=build/release/RoZaruzeClient.exe
echo "The window-less export (-export) is not built yet, and no other window-less command is either."
echo "Built: $exe"
