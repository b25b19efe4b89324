#!/usr/bin/env bash
# The "dumps" section of the evidence document over 5, 10 and 20 crafted dumps at the scan's limits,
# each size in a Wine process of its own (dumps_section_bench.exe): seconds per MB and peak memory over
# the section's size, then the largest over the smallest seconds per MB (linear: within 1.5).
set -euo pipefail
runs=1
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench=build/release/bench/dumps_section_bench.exe
[ -f "$bench" ] || { echo "build the release configuration first: $bench" >&2; exit 1; }
rates=()
for count in ${COUNTS:-5 10 20}; do
  line=$(wine "$bench" "$count" </dev/null 2>/dev/null | tr -d '\r')
  echo "$line"
  rates+=("$(echo "$line" | sed -n 's/.* \([0-9.]*\) s\/MB.*/\1/p')")
done
printf '%s\n' "${rates[@]}" | awk 'NR == 1 || $1 < lo { lo = $1 } NR == 1 || $1 > hi { hi = $1 }
  END { if (lo > 0) printf "seconds per MB, largest over smallest: %.2f\n", hi / lo }'
