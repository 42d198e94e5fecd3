#!/bin/bash
# Observing a board never changes it: one scenario (a current command, a fault line held
# low for 50 ms, the re-arm a second later) run without any trace and with each trace
# option; the summaries and the records of every pin change, bridge PWM period and
# host-link byte must be identical byte for byte.
#   observing_changes_nothing.sh VBOARD WORKDIR
set -u
vboard=$1
work=$2
mkdir -p "$work"
rm -f "$work"/*
scenario=(pelorin --for 1.3s --command 1.0 --inject stuck-fault-line=PA8 at 0.2s for 50ms)

run() {  # name, extra options...
  local name=$1
  shift
  if ! "$vboard" "${scenario[@]}" "$@" > "$work/$name.out" 2> "$work/$name.err"; then
    echo "FAIL: run '$name' exited with an error:"; cat "$work/$name.err"; exit 1
  fi
  # Everything but the wall-clock figures.
  grep -v 'of wall time' "$work/$name.out" > "$work/$name.summary"
}

run plain
run record --record "$work/record.rec"
run trace --record "$work/trace.rec" --trace "$work/trace.csv"
run trace20us --record "$work/trace20us.rec" --trace "$work/trace20us.csv" --trace-every 20us
run trace7us --record "$work/trace7us.rec" --trace "$work/trace7us.csv" --trace-every 7us

failed=0
# The scenario must be one worth comparing: frames sent, the trip and its recovery seen.
grep -q 'Power stage: armed; 1 trips, 2 re-arms' "$work/plain.summary" ||
  { echo "FAIL: the scenario did not trip and recover once:"; grep 'Power stage' "$work/plain.summary"; failed=1; }
frames=$(grep -c ' link ' "$work/record.rec")
[ "$frames" -ge $((92 * 600)) ] || { echo "FAIL: only $frames link bytes recorded"; failed=1; }
for name in trace trace20us trace7us; do
  rows=$(($(wc -l < "$work/$name.csv") - 1))
  [ "$rows" -gt 1000 ] || { echo "FAIL: trace '$name' has only $rows rows"; failed=1; }
done
for name in record trace trace20us trace7us; do
  cmp -s "$work/plain.summary" "$work/$name.summary" ||
    { echo "FAIL: summary of '$name' differs from the plain run:"; diff "$work/plain.summary" "$work/$name.summary" | head -20; failed=1; }
done
for name in trace trace20us trace7us; do
  cmp -s "$work/record.rec" "$work/$name.rec" ||
    { echo "FAIL: record of '$name' differs from the untraced one:"; cmp "$work/record.rec" "$work/$name.rec"; failed=1; }
done
[ "$failed" -eq 0 ] && echo "summaries and records identical with every trace option ($frames link bytes)"
exit "$failed"
