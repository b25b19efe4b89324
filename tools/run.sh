#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the program's main job
# under Wine: the window-less export of a diagnostic file, in the form a user sends it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash tools/install-deps.sh
bash tools/build.sh --program release
bash tools/wine-prefix.sh
source tools/env.sh

exe=build/release/RoZaruzeClient.exe
out=build/diagnostic.zip
rm -f "$out"
# Prints "OK <path>" and exits 0 when the file was written; the file is a ZIP archive whose one
# entry is the diagnostic file sealed for the build's recipient key (ROZARUZE_RECIPIENT_KEY).
set +e
wine "$exe" -export "$(winepath -w "$PWD/$out")" </dev/null
rc=$?
set -e
wineserver -k || true
echo "exit code $rc; diagnostic file: $out ($(stat -c %s "$out" 2>/dev/null || echo 0) bytes)"
exit $rc
