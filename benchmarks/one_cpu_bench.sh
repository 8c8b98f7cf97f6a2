#!/bin/sh
# A benchmark program run again with itself and everything it starts (its
# servers' threads, the stand-in process) on one CPU (GLENT_BENCH_ONE_CPU,
# bench_report.h): installed as NAME_one_cpu_bench beside NAME_bench, which
# it runs. On a machine with many CPUs a loopback round trip mostly waits
# for the other side's CPU to wake, and which side is luckier with that
# changes from run to run; on one CPU the figures measure the work.
here=$(dirname "$0")
name=$(basename "$0")
exec env GLENT_BENCH_ONE_CPU=1 "$here/${name%_one_cpu_bench}_bench" "$@"
