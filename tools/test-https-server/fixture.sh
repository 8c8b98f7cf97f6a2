#!/bin/sh
# Starts and stops glent-test-https-server in the background for a ctest
# fixture (the Windows tests under Wine reach it on loopback).
#   fixture.sh start DIR PROGRAM [--name HOST]...   waits until it listens
#   fixture.sh stop DIR
set -eu
command=$1
dir=$2
shift 2

stop() {
  [ -f "$dir/pid" ] || return 0
  pid=$(cat "$dir/pid")
  kill "$pid" 2>/dev/null || return 0
  i=0
  while kill -0 "$pid" 2>/dev/null; do
    i=$((i + 1))
    if [ "$i" -gt 50 ]; then kill -9 "$pid" 2>/dev/null || true; break; fi
    sleep 0.1
  done
}

case "$command" in
  start)
    program=$1
    shift
    if [ ! -x "$program" ]; then
      echo "fixture.sh: $program not found: build the host preset first" >&2
      exit 1
    fi
    stop
    rm -rf "$dir"
    mkdir -p "$dir"
    # Its own session and no inherited streams: ctest must not wait for it.
    setsid "$program" --dir "$dir" "$@" </dev/null >"$dir/log" 2>&1 &
    i=0
    while [ ! -f "$dir/state" ]; do
      i=$((i + 1))
      if [ "$i" -gt 150 ]; then
        echo "fixture.sh: the server did not start" >&2
        cat "$dir/log" >&2
        exit 1
      fi
      sleep 0.1
    done
    cat "$dir/state"
    ;;
  stop)
    stop
    ;;
  *)
    echo "usage: fixture.sh start DIR PROGRAM [ARG]... | stop DIR" >&2
    exit 2
    ;;
esac
