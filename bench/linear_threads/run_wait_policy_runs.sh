#!/usr/bin/env bash
# Whole runs of trux under each OpenMP wait policy and spin count, the
# policies and thread counts interleaved round by round (so that a change
# of the machine's load falls on all of them), with the median wall time of
# each and the load average at its start.
#
# Usage: run_wait_policy_runs.sh BUILD_DIR DECK_DIRECTORY [ROUNDS]
#   DECK_DIRECTORY holds TRUX.txt and OPT.txt (e.g. a flood made by
#   examples/waterflood/make_waterflood.py).  REPORT_STEPS=K keeps the first
#   K report steps of the deck's last TSTEP record (default: all);
#   THREADS="1 8" the thread counts; POLICIES as in run_wait_policy_table.sh
#   (default "passive spin:1000 spin:10000 spin:100000 default").
set -euo pipefail
source "$(dirname "$0")/wait_policies.sh"
build=$(cd "$1" && pwd)
deck=$(cd "$2" && pwd)
rounds=${3:-3}
trux="$build/Optimization/trux"
policies=${POLICIES:-"passive spin:1000 spin:10000 spin:100000 default"}
threads=${THREADS:-"1 8"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$deck/OPT.txt" "$work/"
if [ -n "${REPORT_STEPS:-}" ]; then
  python3 - "$deck/TRUX.txt" "$work/TRUX.txt" "$REPORT_STEPS" <<'EOF'
import re, sys
text = open(sys.argv[1]).read()
keep = int(sys.argv[3])
at = text.rfind("\nTSTEP")
start = text.index("\n", at + 1)
slash = text.index("/", start)
steps = []
for token in text[start:slash].split():
    count, _, value = token.rpartition("*")
    steps += [value] * (int(count) if count else 1)
open(sys.argv[2], "w").write(text[:start] + "\n  " + " ".join(steps[:keep]) + " " + text[slash:])
EOF
else
  cp "$deck/TRUX.txt" "$work/"
fi
results="$work/results.txt"
: > "$results"
for round in $(seq 1 "$rounds"); do
  for t in $threads; do
    for p in $policies; do
      policy_env "$p"
      load=$(cut -d' ' -f1 /proc/loadavg)
      start=$(date +%s.%N)
      (cd "$work" && "${env_args[@]}" "$trux" OPT.txt "$t" > run.log 2>&1)
      end=$(date +%s.%N)
      counts=$(grep -m1 "^Totals" "$work/run.log" | sed 's/^Totals: [^,]*, //; s/ phase-equilibrium.*//')
      printf "%s %s %s %.3f %s | %s\n" "$p" "$t" "$round" "$(echo "$end - $start" | bc)" "$load" "$counts" | tee -a "$results"
    done
  done
done
echo
echo "== median wall seconds per policy and thread count (load at the starts) =="
for p in $policies; do
  line="$(printf '%-14s' "$p")"
  for t in $threads; do
    med=$(awk -v p="$p" -v t="$t" '$1 == p && $2 == t { print $4 }' "$results" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
    loads=$(awk -v p="$p" -v t="$t" '$1 == p && $2 == t { printf "%s ", $5 }' "$results")
    line="$line  $t thr: $(printf '%8.2f' "$med") s (load $loads)"
  done
  echo "$line"
done
