#!/usr/bin/env bash
# Runs the multigrid timing table at one thread and at all threads, then
# hypre's BoomerAMG on the same matrices at 1, 2, 4 and all MPI ranks (when
# hypre_bench was built).  Usage: run_comparison.sh [build-dir] [repeat]
set -euo pipefail
build=${1:-build}
repeat=${2:-3}
bench="$build/bench/amg"
threads=$(nproc)
echo "== RugeStuebenAMG (OpenMP threads) =="
"$bench/amg_bench" --threads "1,$threads" --repeat "$repeat"
if [ -x "$bench/hypre_bench" ]; then
  echo "== BoomerAMG (MPI ranks, one thread each) =="
  for ranks in 1 2 4 "$threads"; do
    OMP_NUM_THREADS=1 mpirun --allow-run-as-root --oversubscribe -np "$ranks" "$bench/hypre_bench" --repeat "$repeat" |
      { if [ "$ranks" = 1 ]; then cat; else tail -n +2; fi; }
  done
fi
