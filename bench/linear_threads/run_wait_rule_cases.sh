#!/usr/bin/env bash
# Whole runs of trux under changing load: the wait rule against fixed spin
# counts (or against another trux binary), with the load on some of the run's
# processors as it comes and goes, runs interleaved round by round, and the
# median wall time of each.
#
# Usage: run_wait_rule_cases.sh DECK_DIRECTORY [ROUNDS]
#   DECK_DIRECTORY holds TRUX.txt and OPT.txt (e.g. examples/waterflood/small,
#   or a flood made by examples/waterflood/make_waterflood.py).
# Environment:
#   CPUS="11,12,13,14"  the processors of the runs (taskset -c);
#   BUSY="13 14"        the processors that the load's busy loops take;
#   THREADS="1 2 4"     thread counts;
#   LOADS="idle loaded cliff late"
#                       idle: no load; loaded: busy loops started before the
#                       run, stopped after it; cliff: started before it,
#                       stopped LOAD_SECONDS (default 2) into it; late:
#                       started LOAD_SECONDS into it, stopped after it;
#   PROGRAMS="rule=build/Optimization/trux spin1000=build/Optimization/trux:GOMP_SPINCOUNT=1000"
#                       NAME=BINARY[:VARIABLE=VALUE...]: the binaries and
#                       their environments (default: the rule of
#                       build/Optimization/trux);
#   LIMIT=SECONDS       stops a run after that long (its digest is then
#                       "none").
# Each run prints its name, threads, load, seconds, the wait-policy line and
# a digest of HISTORY.TXT (the iterations must not depend on the waiting).
set -euo pipefail
deck=$(cd "$1" && pwd)
rounds=${2:-3}
cpus=${CPUS:-$(taskset -pc $$ | sed 's/.*: //')}
busy=${BUSY:-}
threads=${THREADS:-"1 2 4"}
loads=${LOADS:-"idle loaded cliff late"}
seconds=${LOAD_SECONDS:-2}
programs=${PROGRAMS:-"rule=build/Optimization/trux"}
work=$(mktemp -d)
hogs=()
stop_load() { [ ${#hogs[@]} -eq 0 ] || kill "${hogs[@]}" 2>/dev/null || true; hogs=(); }
trap 'stop_load; rm -rf "$work"' EXIT
start_load() { for c in $busy; do taskset -c "$c" bash -c 'while :; do :; done' & hogs+=($!); done; }
results="$work/results.txt"
: > "$results"
for round in $(seq 1 "$rounds"); do
  for t in $threads; do
    for load in $loads; do
      for program in $programs; do
        name=${program%%=*}
        spec=${program#*=}
        binary=${spec%%:*}
        settings=()
        [ "$spec" = "$binary" ] || IFS=: read -r -a settings <<< "${spec#*:}"
        rm -rf "$work/run" && mkdir "$work/run" && cp "$deck/OPT.txt" "$deck/TRUX.txt" "$work/run/"
        [ "$load" = idle ] || [ -n "$busy" ] || { echo "BUSY names no processor for the load" >&2; exit 2; }
        case "$load" in loaded | cliff) start_load; sleep 0.5 ;; esac
        start=$(date +%s.%N)
        limit=()
        [ -z "${LIMIT:-}" ] || limit=(timeout "$LIMIT")
        (cd "$work/run" && env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT -u TRUX_WAIT_POLICY_CHOSEN "${settings[@]}" \
          "${limit[@]}" taskset -c "$cpus" "$binary" OPT.txt "$t" > run.log 2>&1 || true) &
        run=$!
        case "$load" in
          cliff) sleep "$seconds"; stop_load ;;
          late) sleep "$seconds"; start_load ;;
        esac
        wait "$run"
        end=$(date +%s.%N)
        stop_load
        policy=$(grep -m1 "OpenMP wait policy" "$work/run/run.log" | sed 's/OpenMP wait policy: //; s/ (.*//')
        digest=$( { md5sum < "$work/run/HISTORY.TXT" || echo none; } | cut -c1-8)
        printf "%s %s %s %.2f %s | %s\n" "$name" "$t" "$load" "$(echo "$end - $start" | bc)" "$digest" "$policy" |
          tee -a "$results"
      done
    done
  done
done
echo
echo "== median wall seconds (program, threads, load) =="
for t in $threads; do
  for load in $loads; do
    line=$(printf '%2s threads %-7s' "$t" "$load")
    for program in $programs; do
      name=${program%%=*}
      med=$(awk -v n="$name" -v t="$t" -v l="$load" '$1 == n && $2 == t && $3 == l { print $4 }' "$results" |
        sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
      line="$line  $name $(printf '%7.2f' "$med")"
    done
    echo "$line"
  done
done
