#!/usr/bin/env bash
# The package as an administrator uses it, under Wine's msiexec and Service
# Control Manager, in a throwaway copy of the booted test prefix:
#  0. make-package refuses programs whose version is not the build's;
#  1. a command line that moves INSTALLDIR or DATADIR is refused and
#     installs nothing;
#  2. install without overseer.exe in place: the programs and the service
#     are there, the service is not started (and the install is not rolled
#     back); installing the same package again, or the same version packed
#     again, leaves one product; with the stand-ins of overseer, refresher
#     and TASKKILL put in place the service starts and stops;
#  3. a repair (msiexec /fa) leaves the service running;
#  4. an upgrade that fails after its files are in place leaves the old
#     version installed and its service running;
#  5. upgrade to a higher version: one product, the new programs, the
#     service running again after, the data folder byte for byte as it was
#     (see stop_and_wait for what Wine's msiexec leaves out);
#  6. the lower version then is refused, and changes nothing;
#  7. uninstall: the service and the programs are gone, the data folder
#     stays with what it holds;
#  8. install with overseer.exe already in place: the service runs at once;
#     uninstall with an empty data folder keeps the folder;
#  and every program in each package, and each package, verifies against
#  the signing certificate. What Wine's msiexec does not do at all
#  (permissions, failure actions) is checked in the tables by
#  check_package_tables.sh.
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
# Until the prefix is in use (cleanup, below, then takes over).
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  for l in "$work"/*.log; do [ -f "$l" ] && { echo "--- $l" >&2; tr -d '\r' <"$l" | tail -n 40 >&2; }; done
  exit 1
}

version=$(sed -n 's/^GLENT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
old_msi=$pkg/Glent-$version-x64.msi
[ -f "$old_msi" ] || fail "no package $old_msi (run make package)"
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$here" -c safe.directory="$here" log -1 --format=%ct 2>/dev/null || echo 0)}

# The higher version: the same programs with the version they carry raised
# in place (the record that Version() reads and the version resource, its
# fixed numbers and its texts; a higher version of the same length, so the
# texts keep their size), in a copy of the build folder whose cache says
# that version. A second release build would cost minutes.
new_version=$(python3 -c '
import sys
v = sys.argv[1]
for i in reversed(range(len(v))):
    if v[i].isdigit() and v[i] != "9":
        print(v[:i] + str(int(v[i]) + 1) + v[i + 1:]); break
else:
    sys.exit("no higher version of the same length than " + v)' "$version") || fail "no higher version"
raise_version() {  # raise_version EXE: the record says new_version
  python3 - "$1" "$version" "$new_version" <<'PY' || fail "raising the version of $1"
import struct, sys
path, old, new = sys.argv[1:]
data = open(path, "rb").read()
old_record, new_record = f"glent-version:{old}\0".encode(), f"glent-version:{new}\0".encode()
if data.count(old_record) != 1:
    sys.exit(f"{path}: {data.count(old_record)} version records")
data = data.replace(old_record, new_record)
# VS_FIXEDFILEINFO: its signature, the structure's version, then the file
# and product versions as two pairs of 16-bit numbers each (a.b, c.d).
def fixed(v):
    a, b, c = (int(x) for x in v.split("."))
    return struct.pack("<IIII", a << 16 | b, c << 16, a << 16 | b, c << 16)
# (The signature alone may stand in the code too: a program that reads
# version resources compares with it.)
resource = struct.pack("<II", 0xFEEF04BD, 0x00010000) + fixed(old)
at = data.find(resource)
if at < 0 or data.count(resource) != 1:
    sys.exit(f"{path}: no single version resource of {old}")
data = data[:at + 8] + fixed(new) + data[at + 24:]
# FileVersion and ProductVersion, UTF-16 texts ending in a NUL.
old_text, new_text = f"{old}\0".encode("utf-16-le"), f"{new}\0".encode("utf-16-le")
if data.count(old_text) != 2:
    sys.exit(f"{path}: {data.count(old_text)} version texts in its resource")
open(path, "wb").write(data.replace(old_text, new_text))
PY
}
fixture_build() {  # fixture_build DIR CACHE_VERSION: a copy of the build folder
  # (programs, link maps and Ninja's records, which the bill is made from)
  cp -a "$build" "$1"
  sed "s/^GLENT_VERSION:\([A-Z]*\)=.*/GLENT_VERSION:\1=$2/" "$build/CMakeCache.txt" >"$1/CMakeCache.txt"
}

# 0. make-package packs only programs that carry the build's version: a
# cache raised without a rebuild, and one program left behind, are refused
# (and leave no package); programs and cache raised alike are packed.
fixture_build "$work/stale-build" "$new_version"
fixture_build "$work/mixed-build" "$new_version"
raise_version "$work/mixed-build/bin/agentsvc.exe"
raise_version "$work/mixed-build/bin/glent-doctor.exe"
for case in "stale-build:agentsvc.exe carries version '$version'" \
  "mixed-build:enrollui.exe carries version '$version'"; do
  dir=${case%%:*}
  if "$here/scripts/make-package" "$work/$dir" "$work/$dir-out" >"$work/$dir.log" 2>&1; then
    fail "make-package packed the programs of $dir (cache $new_version)"
  fi
  grep -qF "${case#*:}, the build's is $new_version" "$work/$dir.log" || fail "$dir: $(cat "$work/$dir.log")"
  ! ls "$work/$dir-out"/*.msi >/dev/null 2>&1 || fail "$dir left a package"
done
fixture_build "$work/next-build" "$new_version"
for p in agentsvc enrollui glent-doctor; do raise_version "$work/next-build/bin/$p.exe"; done
"$here/scripts/make-package" "$work/next-build" "$work/upgrade" >"$work/make-package.log" 2>&1 \
  || fail "make-package for $new_version"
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
# The same version packed again: the same programs signed at another time,
# a different package of the same product.
"$here/scripts/make-package" --signing-time "$((SOURCE_DATE_EPOCH + 60))" "$build" "$work/resigned" \
  >"$work/make-package-resigned.log" 2>&1 || fail "make-package of $version signed again"
resigned_msi=$work/resigned/Glent-$version-x64.msi
cmp -s "$old_msi" "$resigned_msi" && fail "the package signed again is the same file"
product_code() { msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' '$1 == "ProductCode" {print $2}'; }
package_code() { msiinfo suminfo "$1" | sed -n 's/^Revision number (UUID): //p'; }
[ "$(product_code "$resigned_msi")" = "$(product_code "$old_msi")" ] \
  || fail "$version packed again is another product: $(product_code "$resigned_msi")"
[ "$(product_code "$new_msi")" != "$(product_code "$old_msi")" ] || fail "$new_version has the product code of $version"
codes=$(for m in "$old_msi" "$resigned_msi" "$new_msi"; do package_code "$m"; done)
[ "$(sort -u <<<"$codes" | grep -c .)" = 3 ] || fail "package codes not all different: $codes"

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

msiexec_rc=
msiexec() {  # msiexec ACTION MSI LOG [PROPERTY=VALUE...]: quiet, with a verbose log
  local action=$1 msi=$2 log=$3 rc=0
  shift 3
  wine msiexec "$action" "$(winepath -w "$msi" 2>/dev/null)" /qn /l*v "$(winepath -w "$log" 2>/dev/null)" "$@" \
    </dev/null >/dev/null 2>&1 || rc=$?
  echo "msiexec $action $(basename "$msi") $*: exit status $rc" >>"$work/msiexec.log"
  msiexec_rc=$rc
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
    cmp -s "$install/$p.exe" "$1/$p.exe" \
      || fail "$p.exe in the install folder is not $1/$p.exe (the check at line ${BASH_LINENO[0]})"
  done
}
data_sums() { (cd "$data" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum); }

# 1. The folders are fixed: moving either on the command line is refused by
# the launch conditions (Wine's msiexec, run quietly, logs no message; the
# message is checked in the package's table), and nothing is installed
# anywhere. A process's exit status keeps the low 8 bits of the Windows
# one: 1603 (a fatal error) is 67.
moved='C:\users\Public\Glent\'
for property in INSTALLDIR DATADIR InstallDir DataDir; do
  log=$work/moved-$property.log
  msiexec /i "$old_msi" "$log" "$property=$moved" && fail "the install with $property=$moved succeeded"
  [ "$msiexec_rc" = $((1603 % 256)) ] || fail "$property=$moved: exit status $msiexec_rc"
  tr -d '\0\r' <"$log" | grep -q 'Action start [0-9:]*: LaunchConditions' || fail "$property: no launch conditions"
  tr -d '\0\r' <"$log" | grep -q 'Action start [0-9:]*: CostInitialize' && fail "$property: went past the launch conditions"
  [ -z "$(products)" ] || fail "products after the refused $property: $(products)"
  [ ! -e "$prefix/drive_c/users/Public/Glent" ] || fail "$property=$moved made the folder"
  [ ! -e "$install" ] || fail "$property=$moved made the install folder"
done

# 2. Install without overseer.exe: nothing starts the service.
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
# Programs and Features: the entry of this product code (the icon is
# published elsewhere, and Wine's msiexec does not publish it).
arp=$(wine reg query "$uninstall_key\\$(product_code "$old_msi")" 2>/dev/null | tr -d '\r')
for value in 'Contact *REG_SZ *support@' 'HelpLink *REG_SZ *https://' 'URLInfoAbout *REG_SZ *https://' \
  'InstallLocation *REG_SZ *C:\\Program Files\\Glent\\$' 'NoModify *REG_DWORD *0x1$'; do
  grep -q "^ *$value" <<<"$arp" || fail "Programs and Features entry has no '$value': $arp"
done
grep -q 'NoRepair' <<<"$arp" && fail "Programs and Features offers no repair: $arp"
# One version is one product: the same package again is a maintenance run of
# the installed product, and so is, under Wine, the same version packed
# again (another package code, the same product code); Windows refuses that
# one as another package of an installed product (1638, 102 in 8 bits).
# With a product code of its own it would install beside.
msiexec /i "$old_msi" "$work/install-again.log" || fail "second install of the same package"
[ "$(products)" = "$version" ] || fail "products after installing the same package again: $(products)"
msiexec /i "$resigned_msi" "$work/install-resigned.log" || [ "$msiexec_rc" = $((1638 % 256)) ] \
  || fail "the repacked $version: exit status $msiexec_rc"
[ "$(products)" = "$version" ] || fail "products after installing $version packed again: $(products)"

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

# 3. A repair stops the service (Windows Installer waits for it; here the
# test does, see stop_and_wait), puts every file back and starts it again:
# the starting component is transitive, so its condition is evaluated
# again and overseer.exe, in place by now, installs it.
runs_before=$(wc -l <"$install/overseer.runs")
stop_and_wait repair
# msiexec /fa is REINSTALL=ALL with REINSTALLMODE "a" (every file
# again); Wine's msiexec /f does not take a product code ("not implemented")
# and refuses a package as not installed, so the test asks for the same
# repair by its properties.
msiexec /i "$old_msi" "$work/repair.log" REINSTALL=ALL REINSTALLMODE=amus || fail "repair"
wait_state RUNNING
for _ in $(seq 1 100); do [ "$(wc -l <"$install/overseer.runs")" -gt "$runs_before" ] && break; sleep 0.1; done
[ "$(wc -l <"$install/overseer.runs")" -gt "$runs_before" ] || fail "the repair did not start the service again"
programs_are "$pkg/signed"
[ "$(products)" = "$version" ] || fail "products after the repair: $(products)"
[ "$(data_sums)" = "$sums_before" ] || fail "the data folder changed in the repair"
before_pid=$(cat "$install/overseer.pid")

# 4. An upgrade that fails after its files are in place: a copy of the
# higher version with a deferred action at the end that fails (cmd /c exit
# 1, after StartServices), and a package code of its own.
fail_msi=$work/Glent-$new_version-fails.msi
cp "$new_msi" "$fail_msi"
msibuild "$fail_msi" -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('FailAtTheEnd', 3106, 'SystemFolder', 'cmd.exe /c exit 1')" \
  || fail "adding the failing action"
msibuild "$fail_msi" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('FailAtTheEnd', 6550)" \
  || fail "scheduling the failing action"
msiinfo export "$fail_msi" _SummaryInformation | tr -d '\r' \
  | awk -F '\t' -v OFS='\t' 'NR > 3 && $1 == 9 {$2 = "{0BADC0DE-0000-4000-8000-000000000000}"} {printf "%s\r\n", $0}' \
  >"$work/_SummaryInformation.idt"
(cd "$work" && msibuild "$fail_msi" -i _SummaryInformation.idt) || fail "the failing copy's package code"
# Windows Installer removes the old version inside the transaction (the
# package schedules RemoveExistingProducts after InstallInitialize, checked
# in check_package_tables.sh), so the failure rolls that removal back too:
# the old version is installed and its service runs as before. Wine's
# msiexec cannot show that: its RemoveExistingProducts runs the old
# product's uninstall at once in a child msiexec, outside any rollback,
# wherever it is scheduled. What Wine shows is checked: the installation
# fails, its own rollback leaves no trace of the new version, the data
# stays; then the old version is installed again for the steps below.
stop_and_wait "the failing upgrade"
msiexec /i "$fail_msi" "$work/upgrade-fails.log" && fail "the failing upgrade succeeded"
tr -d '\0\r' <"$work/upgrade-fails.log" | grep -q 'Action start [0-9:]*: FailAtTheEnd' \
  || fail "the failing upgrade did not fail where it should"
case "$(products)" in
  "$version") programs_are "$pkg/signed"; wait_state RUNNING ;;
  # Wine's rollback does not take back the newer agentsvc.exe that the
  # failed upgrade installed, and its version resource says it is newer than
  # the old package's, which an install then keeps (as Windows Installer
  # would; Wine's msiexec does not force it with REINSTALLMODE "a"). Windows
  # Installer's rollback puts the old file back; the test removes what Wine
  # left, after ending a service that may still run it.
  "") if agentsvc_running; then stop_and_wait "the install after the failed upgrade"; fi
      for p in agentsvc enrollui glent-doctor; do
        cmp -s "$install/$p.exe" "$pkg/signed/$p.exe" || rm -f "$install/$p.exe"
      done
      msiexec /i "$old_msi" "$work/reinstall.log" || fail "install of $version after the failed upgrade"
      programs_are "$pkg/signed"; wait_state RUNNING ;;
  *) fail "products after the failed upgrade: $(products)" ;;
esac
[ "$(data_sums)" = "$sums_before" ] || fail "the data folder changed in the failed upgrade"
before_pid=$(cat "$install/overseer.pid")

# 5. Upgrade.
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

# 6. The lower version is refused and changes nothing.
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

# 7. Uninstall: the service stops and goes, so do the programs; the data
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

# 8. overseer.exe in place before the install: the package starts the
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
