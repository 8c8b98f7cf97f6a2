#!/usr/bin/env bash
# The package as an administrator uses it, under Wine's msiexec and Service
# Control Manager, in a throwaway copy of the booted test prefix:
#  1. install without overseer.exe in place: the programs and the service
#     are there, the service is not started (and the install is not rolled
#     back); with the stand-ins of overseer, refresher and TASKKILL put in
#     place it starts and stops;
#  2. upgrade to a higher version: one product, the new programs, the
#     service running again after, the data folder byte for byte as it was
#     (see stop_and_wait for what Wine's msiexec leaves out);
#  3. the lower version then is refused, and changes nothing;
#  4. uninstall: the service and the programs are gone, the data folder
#     stays with what it holds;
#  5. install with overseer.exe already in place: the service runs at once;
#     uninstall with an empty data folder keeps the folder;
#  and every program in each package, and each package, verifies against
#  the signing certificate.
#
# Usage: wine_install_test.sh BUILD_DIR PACKAGE_DIR STANDIN_BIN_DIR
#   BUILD_DIR        the windows-release build (for the higher version)
#   PACKAGE_DIR      what `make package` made (build/package)
#   STANDIN_BIN_DIR  the windows test build's bin/ with the stand-ins
# WINEPREFIX names the booted test prefix; SIGN_CERT, SIGN_KEY and SIGN_CA
# as for scripts/make-package (default: the throwaway test certificate).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
pkg=$(cd "$2" && pwd)
bin=$(cd "$3" && pwd)
base=${WINEPREFIX:?WINEPREFIX must name the test prefix}
ca=${SIGN_CA:-${SIGN_CERT:-$here/build/test-signing/cert.pem}}
work=$(mktemp -d /tmp/glent-msi-XXXXXX)
prefix=$work/prefix
fail() {
  echo "FAIL: $*" >&2
  for l in "$work"/*.log; do [ -f "$l" ] && { echo "--- $l" >&2; tr -d '\r' <"$l" | tail -n 40 >&2; }; done
  exit 1
}

version=$(sed -n 's/^GLENT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
old_msi=$pkg/Glent-$version-x64.msi
[ -f "$old_msi" ] || fail "no package $old_msi (run make package)"
# The higher version: the same programs signed again at a later time, so
# that the upgrade visibly replaces every program with different bytes.
IFS=. read -r major minor patch <<<"$version"
new_version=$major.$minor.$((patch + 1))
"$here/scripts/make-package" --version "$new_version" --signing-time "$(($(date +%s) + 60))" \
  "$build" "$work/upgrade" >"$work/make-package.log" 2>&1 || fail "make-package for $new_version"
new_msi=$work/upgrade/Glent-$new_version-x64.msi

# Every program inside each package and each package verifies.
for msi in "$old_msi" "$new_msi"; do
  osslsigncode verify -CAfile "$ca" -in "$msi" >/dev/null 2>&1 || fail "signature of $msi"
  rm -rf "$work/extract"; mkdir -p "$work/extract"
  (cd "$work/extract" && msiextract "$msi" >/dev/null) || fail "msiextract $msi"
  found=0
  while IFS= read -r -d '' exe; do
    osslsigncode verify -CAfile "$ca" -in "$exe" >/dev/null 2>&1 || fail "signature of $exe in $msi"
    found=$((found + 1))
  done < <(find "$work/extract" -name '*.exe' -print0)
  [ "$found" = 3 ] || fail "$msi holds $found programs, not 3"
done
cmp -s "$pkg/signed/agentsvc.exe" "$work/upgrade/signed/agentsvc.exe" \
  && fail "the higher version's programs are not different files"

# A private copy of the prefix: the packages install into its drive C:,
# registry and C:\windows\Installer, none of which the test prefix should
# keep. (A copy, not hard links: Wine rewrites some of its files in place.)
mkdir -p "$prefix/dosdevices"
cp "$base"/system.reg "$base"/user.reg "$base"/userdef.reg "$prefix"/
cp "$base"/.update-timestamp "$prefix"/ 2>/dev/null || true
cp -a "$base/drive_c" "$prefix/drive_c"
ln -s ../drive_c "$prefix/dosdevices/c:"
ln -s / "$prefix/dosdevices/z:"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;taskkill.exe=n"
install="$prefix/drive_c/Program Files/Glent"
data="$prefix/drive_c/ProgramData/Glent"
# A computer without the agent: the Windows tests that ran in the test prefix
# before leave the stand-ins (overseer.exe among them) in these folders.
rm -rf "$install" "$data"
cleanup() {
  if [ -s "$install/refresher.pid" ]; then
    wine taskkill /T /F /PID "$(cat "$install/refresher.pid")" >/dev/null 2>&1 || true
  fi
  wineserver -k 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
cp "$bin/taskkill-standin.exe" "$prefix/drive_c/windows/system32/taskkill.exe"
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1
# ... and no service "Glent" left registered by them.
wine sc delete Glent </dev/null >/dev/null 2>&1 || true
[ -z "$(wine sc query Glent 2>/dev/null | tr -d '\r' | awk '/STATE/ {print $4}')" ] ||
  fail "a service Glent is registered before the install"

msiexec() {  # msiexec ACTION MSI LOG: quiet, with a verbose log
  local rc=0
  wine msiexec "$1" "$(winepath -w "$2" 2>/dev/null)" /qn /l*v "$(winepath -w "$3" 2>/dev/null)" \
    </dev/null >/dev/null 2>&1 || rc=$?
  echo "msiexec $1 $(basename "$2"): exit status $rc" >>"$work/msiexec.log"
  return $rc
}
state() { wine sc query Glent 2>/dev/null | tr -d '\r' | awk '/STATE/ {print $4}'; }
wait_state() {
  for _ in $(seq 1 100); do
    [ "$(state)" = "$1" ] && return 0
    sleep 0.2
  done
  fail "service never reached $1 (last: '$(state)')"
}
service_key='HKLM\SYSTEM\CurrentControlSet\Services\Glent'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# The installed products named Glent, as "version" lines.
products() {
  wine reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | awk '
    /^HKEY/ {name = ""; ver = ""}
    /DisplayName +REG_SZ +Glent$/ {name = 1}
    /DisplayVersion +REG_SZ/ {ver = $3}
    name && ver {print ver; name = ""}'
}
programs_are() {  # programs_are DIR: the installed programs are DIR's
  for p in agentsvc enrollui glent-doctor; do
    cmp -s "$install/$p.exe" "$1/$p.exe" || fail "$p.exe in the install folder is not $1/$p.exe"
  done
}
data_sums() { (cd "$data" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum); }

# 1. Install without overseer.exe: nothing starts the service.
msiexec /i "$old_msi" "$work/install.log" || fail "install of $version"
programs_are "$pkg/signed"
[ -d "$data" ] || fail "no data folder"
key=$(wine reg query "$service_key" 2>/dev/null | tr -d '\r')
echo "$key" | grep -q 'ImagePath *REG_[A-Z_]*SZ *"\?C:\\Program Files\\Glent\\agentsvc.exe"\?$' \
  || fail "service ImagePath: $key"
echo "$key" | grep -q 'Start *REG_DWORD *0x2$' || fail "service start type: $key"
echo "$key" | grep -q 'Type *REG_DWORD *0x10$' || fail "service type: $key"
echo "$key" | grep -q 'ObjectName *REG_SZ *LocalSystem$' || fail "service account: $key"
echo "$key" | grep -q 'DisplayName *REG_SZ *Glent Agent$' || fail "service display name: $key"
echo "$key" | grep -q 'Description *REG_SZ *.' || fail "service description: $key"
[ "$(state)" = STOPPED ] || fail "service is '$(state)' after an install without overseer.exe"
[ "$(products)" = "$version" ] || fail "installed products: $(products)"

cp "$bin/overseer-standin.exe" "$install/overseer.exe"
cp "$bin/refresher-standin.exe" "$install/refresher.exe"
wine sc start Glent >/dev/null 2>&1 || fail "sc start"
wait_state RUNNING
wine sc stop Glent >/dev/null 2>&1 || fail "sc stop"
wait_state STOPPED
wine sc start Glent >/dev/null 2>&1 || fail "second sc start"
wait_state RUNNING
for _ in $(seq 1 100); do [ -s "$install/overseer.pid" ] && break; sleep 0.1; done
before_pid=$(cat "$install/overseer.pid")

# The data an agent keeps, an administrator's edit included.
mkdir -p "$data/log" "$data/osquery.db"
printf '{"REGION":"eu","ENROLL_SECRET":"edited by hand"}\n' >"$data/glent.conf"
printf '0b6c3a4e-1d2f-4a5b-9c8d-7e6f5a4b3c2d' >"$data/uuid.txt"
: >"$data/lastTelemetryAttempt"
printf 'osquery result line\n' >"$data/log/osqueryd.results.log"
head -c 4096 /dev/urandom >"$data/osquery.db/000001.sst"
sums_before=$(data_sums)

# The package stops the service before it replaces or removes agentsvc.exe
# and waits for it (Wait=1: Windows Installer waits up to 30 s for
# SERVICE_STOPPED). Wine's StopServices sends the stop but does not wait, so
# its RemoveFiles races the service's last second and loses (agentsvc.exe
# stays behind, in use). Under Wine the test therefore stops the service as
# the package would, and waits, before an upgrade or uninstall; the rows
# that make Windows Installer do it are checked here.
msiinfo export "$old_msi" ServiceControl | tr -d '\r' | grep -q $'^GlentServiceStop\tGlent\t162\t\t1\tAgentService$' \
  || fail "the package does not stop (and wait) on install and uninstall, remove on uninstall"
stop_and_wait() {
  wine sc stop Glent >/dev/null 2>&1 || fail "sc stop before $1"
  wait_state STOPPED
  # The process itself ends a moment after its last status report.
  for _ in $(seq 1 100); do
    agentsvc_running || return 0
    sleep 0.2
  done
  fail "agentsvc.exe still runs 20 s after the service stopped"
}
agentsvc_running() {  # an agentsvc process of this prefix
  local pid
  for pid in $(pgrep -f 'Glent.agentsvc'); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" && return 0
  done
  return 1
}

# 2. Upgrade.
runs_before=$(wc -l <"$install/overseer.runs")
stop_and_wait upgrade
grep -q "/T /F /PID $before_pid" <(tr -d '\r' <"$prefix/drive_c/windows/system32/TASKKILL.log") \
  || fail "the service did not end overseer's tree when stopped"
msiexec /i "$new_msi" "$work/upgrade.log" || fail "upgrade to $new_version"
[ "$(products)" = "$new_version" ] || fail "products after the upgrade: $(products)"
programs_are "$work/upgrade/signed"
# Started again after the new files are in place: a new overseer.
wait_state RUNNING
for _ in $(seq 1 100); do [ "$(wc -l <"$install/overseer.runs")" -gt "$runs_before" ] && break; sleep 0.1; done
[ "$(wc -l <"$install/overseer.runs")" -gt "$runs_before" ] || fail "the service was not started again"
[ "$(cat "$install/overseer.pid")" != "$before_pid" ] || fail "overseer is still the old one"
wine reg query 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations \
  >/dev/null 2>&1 && fail "files were left for replacement at the next boot"
[ "$(data_sums)" = "$sums_before" ] || fail "the data folder changed in the upgrade"

# 3. The lower version is refused and changes nothing.
# Windows Installer shows the launch condition's message; Wine's msiexec,
# run quietly, only logs that the newer product was detected.
msiexec /i "$old_msi" "$work/downgrade.log" && fail "the lower version installed over the higher"
tr -d '\0\r' <"$work/downgrade.log" | grep -q 'WIX_DOWNGRADE_DETECTED = {' \
  || fail "the refusal was not for the newer product"
msiinfo export "$old_msi" LaunchCondition | tr -d '\r' \
  | grep -q $'^NOT WIX_DOWNGRADE_DETECTED\tA newer version of Glent is already installed.' \
  || fail "no message for a refused downgrade in the package"
[ "$(products)" = "$new_version" ] || fail "products after the refused downgrade: $(products)"
programs_are "$work/upgrade/signed"
[ "$(state)" = RUNNING ] || fail "service is '$(state)' after the refused downgrade"

# 4. Uninstall: the service stops and goes, so do the programs; the data
# stays. (overseer and refresher are the agent installer's, not ours.)
stop_and_wait uninstall
msiexec /x "$new_msi" "$work/uninstall.log" || fail "uninstall"
wine reg query "$service_key" >/dev/null 2>&1 && fail "the service's key is still there"
wine sc query Glent >/dev/null 2>&1 && fail "the service controller still knows Glent"
for p in agentsvc enrollui glent-doctor; do
  [ -e "$install/$p.exe" ] && fail "$p.exe is still installed"
done
[ -z "$(products)" ] || fail "products after the uninstall: $(products)"
[ "$(data_sums)" = "$sums_before" ] || fail "the data folder changed in the uninstall"
# The Event Log source is agentsvc's own registration; the package leaves it.
wine reg query 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Glent' >/dev/null 2>&1 \
  || fail "the Event Log source went with the package"

# 5. overseer.exe in place before the install: the package starts the
# service. An empty data folder is kept on uninstall too.
msiexec /i "$new_msi" "$work/install-with-overseer.log" || fail "install with overseer.exe in place"
wait_state RUNNING
rm -rf "${data:?}"/*
stop_and_wait "the second uninstall"
msiexec /x "$new_msi" "$work/uninstall-empty.log" || fail "second uninstall"
for p in agentsvc enrollui glent-doctor; do
  [ -e "$install/$p.exe" ] && fail "$p.exe is still installed after the second uninstall"
done
wine sc query Glent >/dev/null 2>&1 && fail "the service controller still knows Glent"
[ -d "$data" ] || fail "the empty data folder went with the package"

echo "package under Wine's msiexec: ok"
