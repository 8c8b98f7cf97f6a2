#!/usr/bin/env bash
# The package's tables, for what Wine's msiexec ignores or cannot show: the
# folders' permissions, the service's failure actions and error control,
# where the old version is removed in an upgrade, the transitive starting
# component, the product code, the upgrade rows, the fixed folders and
# Programs and Features.
#
# Usage: check_package_tables.sh BUILD_DIR PACKAGE_DIR
#   BUILD_DIR    the windows-release build (its version and build identity)
#   PACKAGE_DIR  what `make package` made (build/package)
set -euo pipefail
build=$(cd "$1" && pwd)
pkg=$(cd "$2" && pwd)
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache_value GLENT_VERSION)
msi=$pkg/Glent-$version-x64.msi
[ -f "$msi" ] || { echo "FAIL: no package $msi (run make package)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# From the work folder: exporting a table with a binary column (Icon) also
# writes its streams to a folder named after the table.
rows() { (cd "$work" && msiinfo export "$msi" "$1") | tr -d '\r' | tail -n +4; }
has_row() {  # has_row TABLE ROW: the table holds ROW (tab-separated), whole
  rows "$1" | grep -qxF -- "$2" || fail "$1 has no row '$2'; it holds:"$'\n'"$(rows "$1")"
}
property() { rows Property | awk -F '\t' -v p="$1" '$1 == p {print $2}'; }
sequence() { rows InstallExecuteSequence | awk -F '\t' -v a="$1" '$1 == a {print $3}'; }
tab=$'\t'

# The folders: protected, owner SYSTEM, SYSTEM and Administrators full
# control, Users read and execute, on both folders' CreateFolder rows, in
# components without a condition. Windows Installer applies no permissions
# from a package holding both permission tables.
sddl='O:SYG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)'
has_row MsiLockPermissionsEx "DataDirLock${tab}DataDir${tab}CreateFolder${tab}$sddl$tab"
has_row MsiLockPermissionsEx "InstallDirLock${tab}InstallDir${tab}CreateFolder${tab}$sddl$tab"
has_row CreateFolder "DataDir${tab}DataFolder"
has_row CreateFolder "InstallDir${tab}AgentService"
for c in DataFolder AgentService; do
  [ -z "$(rows Component | awk -F '\t' -v c="$c" '$1 == c {print $5}')" ] || fail "component $c has a condition"
done
msiinfo tables "$msi" | tr -d '\r' | grep -qx LockPermissions && fail "the package holds LockPermissions too"

# Recovery: restart after 5 s, 5 s, 60 s; the count reset after a day; on
# install and reinstall; set by MsiConfigureServices between InstallServices
# and StartServices.
has_row MsiServiceConfigFailureActions \
  "GlentRecovery${tab}Glent${tab}5${tab}86400${tab}${tab}${tab}1~1~1${tab}5000~5000~60000${tab}AgentService"
configure=$(sequence MsiConfigureServices)
[ -n "$configure" ] && [ "$configure" -gt "$(sequence InstallServices)" ] \
  && [ "$configure" -lt "$(sequence StartServices)" ] \
  || fail "MsiConfigureServices at '$configure', not between InstallServices and StartServices"

# The service: vital (normal 1 + vital 32768).
has_row ServiceInstall "GlentService${tab}Glent${tab}Glent Agent${tab}16${tab}2${tab}32769${tab}${tab}${tab}LocalSystem${tab}${tab}${tab}AgentService${tab}Starts and supervises the Glent agent's overseer and refresher."

# The upgrade removes the old version inside the transaction: after
# InstallInitialize, before the first action that changes the computer.
remove=$(sequence RemoveExistingProducts)
[ "$remove" -gt "$(sequence InstallInitialize)" ] && [ "$remove" -lt "$(sequence ProcessComponents)" ] \
  || fail "RemoveExistingProducts at $remove, not between InstallInitialize and ProcessComponents"

# The starting component: transitive (64) as well as 64-bit (256), on
# overseer.exe's presence; the data folder's component permanent (16).
has_row Component "AgentServiceStart$tab{0D5FE6F1-00E8-424A-88BC-56AAC7F2B85C}${tab}InstallDir${tab}320${tab}OVERSEER_EXE$tab"
has_row Component "DataFolder$tab{921F9D58-3178-40EA-97BF-D6D6FEC6E1EC}${tab}DataDir${tab}272$tab$tab"

# One version, one product: the product code is the name-based UUID of the
# version in the upgrade code's name space; the upgrade code in upper case.
upgrade_code=$(property UpgradeCode)
[[ "$upgrade_code" =~ ^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$ ]] || fail "UpgradeCode '$upgrade_code'"
expected=$(python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2])).upper())' \
  "$upgrade_code" "$version")
[ "$(property ProductCode)" = "{$expected}" ] || fail "ProductCode $(property ProductCode), not {$expected}"
[ "$(property ProductVersion)" = "$version" ] || fail "ProductVersion $(property ProductVersion)"
# The upgrade rows: older versions and this version under another product
# code are removed (include maximum 512, migrate features 1); newer ones
# only detected (2), this version not among them (no include minimum 256),
# which the launch condition refuses.
has_row Upgrade "$upgrade_code$tab${tab}$version$tab${tab}513$tab${tab}WIX_UPGRADE_DETECTED"
has_row Upgrade "$upgrade_code$tab$version$tab$tab${tab}2$tab${tab}WIX_DOWNGRADE_DETECTED"
has_row LaunchCondition "NOT WIX_DOWNGRADE_DETECTED${tab}A newer version of Glent is already installed. Remove it first to install this older version."

# The fixed folders: the directories have private names, and a command line
# that sets the public ones (or the private ones) is refused with a message.
has_row Directory "InstallDir${tab}ProgramFiles64Folder${tab}Glent"
has_row Directory "DataDir${tab}CommonAppDataFolder${tab}Glent"
rows Directory | awk -F '\t' '$1 != "TARGETDIR" && $1 !~ /[a-z]/ {print}' | grep . \
  && fail "a public directory name"
has_row LaunchCondition "NOT INSTALLDIR AND NOT DATADIR AND NOT InstallDir AND NOT DataDir${tab}The folders of Glent are fixed (C:\\Program Files\\Glent and C:\\ProgramData\\Glent): remove INSTALLDIR and DATADIR from the command line."

# Programs and Features: contact, links, icon, install location; Repair but
# not Change. The only custom action sets that property (type 51, no code).
webapp="https://$(cache_value GLENT_WEBAPP_LABEL).$(cache_value GLENT_SERVICE_DOMAIN)"
for pair in "ARPCONTACT=$(cache_value GLENT_SUPPORT_EMAIL)" "ARPHELPLINK=$webapp" \
  "ARPURLINFOABOUT=$webapp" "ARPNOMODIFY=1" "ARPPRODUCTICON=glent.ico" "ARPNOREPAIR=" "ARPNOREMOVE="; do
  [ "$(property "${pair%%=*}")" = "${pair#*=}" ] || fail "${pair%%=*} is '$(property "${pair%%=*}")', not '${pair#*=}'"
done
has_row Icon "glent.ico${tab}Icon.glent.ico"
(cd "$work" && msiinfo extract "$msi" Icon.glent.ico >icon.ico) || fail "no icon stream"
[ "$(od -An -tx1 -N 6 "$work/icon.ico" | tr -d ' ')" = 000001000100 ] || fail "the icon is not an icon file"
has_row CustomAction "SetArpInstallLocation${tab}51${tab}ARPINSTALLLOCATION${tab}[InstallDir]$tab"
[ "$(rows CustomAction | wc -l)" = 1 ] || fail "custom actions: $(rows CustomAction)"
[ "$(sequence SetArpInstallLocation)" -gt "$(sequence CostFinalize)" ] || fail "ARPINSTALLLOCATION set before costing"

[ $status = 0 ] && echo "package tables: ok"
exit $status
