#!/usr/bin/env bash
# agentsvc.exe under Wine's own Service Control Manager: registered with
# `sc create`, started, queried, paused, continued and stopped, with the
# Windows stand-ins of overseer and refresher in the install folder and the
# TASKKILL stand-in in place of Wine's taskkill (which lacks /T).
#
# Usage: wine_scm_test.sh BIN_DIR   (WINEPREFIX names the booted test prefix)
#
# The service runs in a prefix of its own that shares drive C: with the
# test prefix but has its own registry and its own wineserver, started here
# with WINEDEBUG=+eventlog: Wine writes each ReportEventW string to that
# debug channel (a trace line for information, an err line for an error),
# and its background programs and the service inherit the standard error of
# the first program run in the prefix, which goes to the log read below.
set -euo pipefail
bin=$(cd "$1" && pwd)
base=${WINEPREFIX:?WINEPREFIX must name the test prefix}
work=$(mktemp -d /tmp/agentsvc-wine-XXXXXX)
prefix=$work/prefix
log=$work/wine.log
fail() {
  echo "FAIL: $*" >&2
  echo "--- wine log" >&2
  grep -a -i -E 'eventlog|Glent' "$log" >&2 || true
  echo "--- this run's processes" >&2
  own_processes >&2 || true
  exit 1
}

mkdir -p "$prefix/dosdevices"
cp "$base"/system.reg "$base"/user.reg "$base"/userdef.reg "$prefix"/
cp "$base"/.update-timestamp "$prefix"/ 2>/dev/null || true
ln -s "$base/drive_c" "$prefix/drive_c"
ln -s ../drive_c "$prefix/dosdevices/c:"
ln -s / "$prefix/dosdevices/z:"
export WINEPREFIX=$prefix WINEDEBUG=+eventlog WINEDLLOVERRIDES="mscoree,mshtml=;taskkill.exe=n"

install="$base/drive_c/Program Files/Glent"
system32="$base/drive_c/windows/system32"
cleanup() {
  # refresher outlives the service by design; end it here, then the prefix.
  if [ -s "$install/refresher.pid" ]; then
    wine taskkill /T /F /PID "$(cat "$install/refresher.pid")" >/dev/null 2>&1 || true
  fi
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$install"
rm -f "$install"/overseer.* "$install"/overseer-grandchild.pid "$install"/refresher.* \
  "$system32/TASKKILL.log" "$system32/TASKKILL.behaviour"
cp "$bin/agentsvc.exe" "$install/agentsvc.exe"
cp "$bin/overseer-standin.exe" "$install/overseer.exe"
cp "$bin/refresher-standin.exe" "$install/refresher.exe"
cp "$bin/taskkill-standin.exe" "$system32/taskkill.exe"

wineserver -p
# The first program of the prefix: its standard error becomes the log.
wine cmd /c exit </dev/null >>"$log" 2>&1

state() { wine sc query Glent 2>/dev/null | tr -d '\r' | awk '/STATE/ {print $4}'; }
wait_state() {
  for _ in $(seq 1 100); do
    [ "$(state)" = "$1" ] && return 0
    sleep 0.2
  done
  fail "service never reached $1 (last: $(state))"
}
# Waits up to 10 s for the install folder's files named to be written (the
# checks after it say which one was not).
wait_written() {
  local name missing
  for _ in $(seq 1 100); do
    missing=0
    for name in "$@"; do [ -s "$install/$name" ] || missing=1; done
    [ "$missing" = 0 ] && return 0
    sleep 0.1
  done
  return 0
}

# Run by hand, it fails as a console program and exits 0.
wine "$install/agentsvc.exe" </dev/null >>"$log" 2>&1 || fail "console run exited non-zero"
grep -a -q 'err:eventlog:.*Glent service failed: ' "$log" || fail "no failure message for the console run"

wine sc create Glent binPath= "C:\\Program Files\\Glent\\agentsvc.exe" >/dev/null 2>&1 \
  || fail "sc create"
wine sc start Glent >/dev/null 2>&1 || fail "sc start"
wait_state RUNNING
wait_written overseer-grandchild.pid refresher.pid
[ -s "$install/overseer.pid" ] || fail "overseer did not run"
[ -s "$install/refresher.pid" ] || fail "refresher did not run"
overseer=$(cat "$install/overseer.pid")

# This run's own Wine processes, one "UNIXPID COMMAND LINE" a line: those
# of its own prefix (every Wine process carries WINEPREFIX in its
# environment), never another run's on the same machine. Wine shows a
# process by its Windows command line ("C:\Program Files\Glent\overseer").
own_processes() {
  local f d
  for f in $(grep -lzxF "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null); do
    d=${f%/environ}
    echo "${d#/proc/} $(tr '\0' ' ' <"$d/cmdline" 2>/dev/null)"
  done
}
# (The list is taken whole first: grep -q stopping early would fail the
# writer with SIGPIPE, and pipefail would then fail the match.)
running() {
  local list
  list=$(own_processes)
  grep -q -- "$1" <<<"$list"
}
# Waits up to 5 s for no process of ours to match.
ends() {
  for _ in $(seq 1 50); do
    running "$1" || return 0
    sleep 0.1
  done
  return 1
}

control() { wine "$bin/glent-service-control.exe" Glent "$1" 2>/dev/null | tr -d '\r'; }
control 2 >/dev/null || fail "pause"
wait_state PAUSED
control 3 >/dev/null || fail "continue"
wait_state RUNNING
# Interrogate reports the current state; an unknown code is logged and
# changes nothing.
[ "$(control 4)" = "state 4 accepts 7" ] || fail "interrogate"
control 200 >/dev/null || fail "user-defined control"
wait_state RUNNING
wine sc stop Glent >/dev/null 2>&1 || fail "sc stop"
wait_state STOPPED

[ "$(tr -d '\r' <"$system32/TASKKILL.log")" = "/T /F /PID $overseer" ] \
  || fail "TASKKILL ran as: $(cat "$system32/TASKKILL.log" 2>/dev/null)"
# overseer's tree is gone, refresher is not.
ends 'Glent.overseer' || fail "overseer's tree still running"
running 'Glent.refresher' || fail "refresher did not keep running"

grep -a -q 'trace:eventlog:.*starting Glent service' "$log" || fail "no start message"
grep -a -q 'trace:eventlog:.*Glent service stopped' "$log" || fail "no stop message"
grep -a -q 'err:eventlog:.*unexpected control request #{200 0 0 {4 7 0 0 0 0 0} 0}' "$log" \
  || fail "no message for the unknown control"
grep -a -q 'err:eventlog:.*\(error starting\|Tried to kill\)' "$log" \
  && fail "unexpected error message"
# The failure actions were set at the start (Wine takes them but cannot
# give them back, so the call's success is what can be seen here).
grep -a -q 'eventlog:.*no restart after a crash is set up' "$log" \
  && fail "the failure actions were not set"

key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Glent'
reg=$(wine reg query "$key" 2>/dev/null | tr -d '\r')
echo "$reg" | grep -q 'CustomSource *REG_DWORD *0x1$' || fail "CustomSource: $reg"
echo "$reg" | grep -q 'EventMessageFile *REG_EXPAND_SZ *%SystemRoot%\\System32\\EventCreate.exe$' \
  || fail "EventMessageFile: $reg"
echo "$reg" | grep -q 'TypesSupported *REG_DWORD *0x7$' || fail "TypesSupported: $reg"

# overseer crashing after it started its own child: the service stops by
# itself, TASKKILL does not run, and overseer's child goes too.
echo "crash-after 300" >"$install/overseer.behaviour"
rm -f "$install/overseer-grandchild.pid"
wine sc start Glent >/dev/null 2>&1 || fail "second sc start"
wait_written overseer-grandchild.pid
[ -s "$install/overseer-grandchild.pid" ] || fail "overseer's child did not run"
wait_state STOPPED
[ "$(tr -d '\r' <"$system32/TASKKILL.log" | wc -l)" = 1 ] || fail "TASKKILL ran after the crash"
ends 'Glent.overseer' || fail "overseer's child outlived the crash"
# The C runtime's abort() ends a Windows program with status 3.
grep -a -q 'err:eventlog:.*overseer ended by itself (exit status 3); the service stops' "$log" \
  || fail "no message for overseer's crash"
rm -f "$install/overseer.behaviour"

# agentsvc.exe ended outright (a crash, a forced end): no stop runs, yet
# overseer's tree goes with it, as overseer's job kills on close; refresher,
# outside that job, keeps running.
rm -f "$install/overseer.pid" "$install/overseer-grandchild.pid" "$install/refresher.pid"
wine sc start Glent >/dev/null 2>&1 || fail "third sc start"
wait_state RUNNING
wait_written overseer-grandchild.pid refresher.pid
[ -s "$install/overseer-grandchild.pid" ] || fail "overseer's child did not run (third start)"
running 'Glent.overseer' || fail "overseer not seen running"
processes=$(own_processes)
service=$(awk '/Glent.agentsvc/ {print $1; exit}' <<<"$processes")
[ -n "$service" ] || fail "agentsvc.exe not found among this run's processes"
kill -KILL "$service"
ends 'Glent.agentsvc' || fail "agentsvc.exe did not end"
ends 'Glent.overseer' || fail "overseer's tree outlived agentsvc.exe"
running 'Glent.refresher' || fail "refresher did not keep running after agentsvc.exe ended"
[ "$(tr -d '\r' <"$system32/TASKKILL.log" | wc -l)" = 1 ] || fail "TASKKILL ran for the forced end"

wine sc delete Glent >/dev/null 2>&1 || true
echo "agentsvc under Wine's SCM: ok"
