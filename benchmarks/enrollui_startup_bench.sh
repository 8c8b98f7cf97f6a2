#!/usr/bin/env bash
# Whole-process time of enrollui's runs that end at once (a non-empty
# --skip, --version) against a bare `true` in the same hyperfine run. These
# runs must not pay for start-up work (TLS set-up, reading files): the goal
# is at most 1.5 times `true` for --skip=x, the installer's run (read
# without docopt.cpp), and twice for --version (docopt.cpp builds its
# parser first). Run by scripts/run-benchmarks
# from the host-release build's bin folder; RUNS sets the runs per command.
set -euo pipefail
bin=$(cd "$(dirname "$0")" && pwd)
if ! command -v hyperfine >/dev/null; then
  echo "enrollui_startup_bench: hyperfine is not installed" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# An empty drive C: of its own: nothing of this machine is read or written.
export GLENT_SYSROOT="$work"
runs=${RUNS:-300}
hyperfine -N --warmup 30 --runs "$runs" --export-json "$work/times.json" \
  true "$bin/enrollui --skip=x" "$bin/enrollui --version"
# Medians and their ratio to `true`, the figure the goal is about.
awk '
  /"command":/ { sub(/.*"command": "/, ""); sub(/",?$/, ""); cmd = $0 }
  /"median":/ { gsub(/[^0-9.e-]/, "", $2); median[cmd] = $2; order[++n] = cmd }
  END {
    base = median["true"]
    for (i = 1; i <= n; i++) {
      c = order[i]
      printf "%-40s median %7.3f ms  %5.2fx true\n", c, median[c] * 1000, median[c] / base
    }
    # The figures for the table of make bench (doc/benchmarks/README.md).
    for (i = 1; i <= n; i++) {
      c = order[i]
      if (c == "true") continue
      name = c
      sub(/.*\//, "", name)
      goal = name ~ /--skip=/ ? "<= 1.5x true" : "<= 2x true"
      printf "GLENT-BENCH\twhat=%s, whole process\tours=%.4f\tunit=ms\tvs=a plain true\tvs_value=%.4f\tgoal=%s\n", name, median[c] * 1000, base * 1000, goal
    }
  }' FS=': ' "$work/times.json"
