#!/usr/bin/env bash
# Installs what is missing, builds both configurations and runs every test under Wine and Xvfb.
# Extra arguments go to ctest (for example -R cli/).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash tools/install-deps.sh
bash tools/build.sh release dev
bash tools/wine-prefix.sh
source tools/env.sh

# The harness retries are counted from this run's log alone, never from an earlier run's.
log=build/release/Testing/Temporary/LastTest.log
rm -f "$log"

# One display and one persistent wineserver for the whole run; the server is stopped at the end,
# or it would keep the run (and CI) waiting.
rc=0
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash -c '
  wineserver -p
  # Start Wine'"'"'s services now, detached from ctest'"'"'s output pipes: a service started by the
  # first test would inherit that test'"'"'s pipe and keep ctest waiting for it to close.
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1
  ctest --test-dir build/release --output-on-failure -j "$(nproc)" "$@"
  rc=$?
  wineserver -k
  exit $rc
' ctest "$@" || rc=$?

# A passing test's output is shown nowhere, so a run that passed only on retries says so here,
# whether CTest passed or not; the script still ends with CTest's code.
python3 tools/retries.py "$log"
exit "$rc"
