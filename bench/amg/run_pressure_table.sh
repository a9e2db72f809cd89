#!/usr/bin/env bash
# The pressure-stage table: the multigrid and hypre's BoomerAMG (when
# hypre_bench was built) on pressure matrices dumped from simulator runs,
# at one thread / rank and at `threads`.  Dump the matrices first with
#   TRUX_AMG_DUMP_DIR=<dir> trux OPT.txt 1
# (every new multigrid hierarchy writes its matrix there).
# Usage: run_pressure_table.sh build-dir threads FILE...
set -euo pipefail
build=$1
threads=$2
shift 2
bench="$build/bench/amg"
echo "== RugeStuebenAMG, 1 thread =="
"$bench/pressure_matrix_bench" --threads 1 --repeat 3 "$@"
echo "== RugeStuebenAMG, $threads threads =="
"$bench/pressure_matrix_bench" --threads "$threads" --repeat 3 "$@"
if [ -x "$bench/hypre_bench" ]; then
  files=$(IFS=,; echo "$*")
  for ranks in 1 "$threads"; do
    echo "== BoomerAMG, $ranks MPI ranks of one thread =="
    OMP_NUM_THREADS=1 mpirun --allow-run-as-root --oversubscribe -np "$ranks" "$bench/hypre_bench" --repeat 3 --files "$files"
  done
fi
