#!/usr/bin/env bash
# The wait-policy table: linear_threads_bench under each OpenMP wait policy
# and spin count, then one summary of the whole linear solve ("gmres solve")
# and the CPR application per policy and thread count (median ms per call
# and speed-up over one thread), with the load average of each run.
#
# Usage: run_wait_policy_table.sh BUILD_DIR DECK_DIRECTORY [bench options...]
#   e.g. run_wait_policy_table.sh build /tmp/floods/medium --threads 1,2,4,8
# Policies: OMP_WAIT_POLICY=passive, GOMP_SPINCOUNT of 1000, 10000, 100000
# (trux's long spin) and 1000000, the runtime's default (nothing set, and
# the bench kept from choosing) and OMP_WAIT_POLICY=active.
# POLICIES="passive spin:10000 ..." chooses others (spin:N, default, active).
set -euo pipefail
source "$(dirname "$0")/wait_policies.sh"
build=$1
deck=$2
shift 2
bench="$build/bench/linear_threads/linear_threads_bench"
policies=${POLICIES:-"passive spin:1000 spin:10000 spin:100000 spin:1000000 default active"}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for p in $policies; do
  policy_env "$p"
  echo "== $p =="
  "${env_args[@]}" "$bench" "$deck" "$@" | tee "$out/$p.txt"
done
echo
echo "== summary: median ms per call (speed-up over the first thread count) =="
for kernel in "gmres solve" "cpr apply" "amg cycle"; do
  echo "-- $kernel"
  for p in $policies; do
    line=$(grep "^$kernel " "$out/$p.txt" || true)
    load=$(grep "load average after" "$out/$p.txt" | sed 's/.*: //')
    # Fields of a row: kernel | ms (least) cpu speed-up | ...
    echo "$line" | awk -v p="$p" -v load="$load" -F'|' '{
      printf "%-16s", p;
      for (i = 2; i <= NF; ++i) { split($i, f, " "); printf " %9s ms %6s", f[1], f[5]; }
      printf "   load %s\n", load }'
  done
done
