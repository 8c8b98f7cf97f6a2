#!/usr/bin/env bash
# What a Windows estate reads from the release programs, checked after
# `make package`:
#  - the version resource and manifest of each program, unsigned and
#    signed, and each program's version in the package's File table
#    (packaging/pe/check_version_resources.py); and that windres writes no
#    time: the build's resource object, compiled again now, is the same;
#  - the hardening, rule by rule (packaging/pe/check_hardening.py), and
#    that the check fails a program built without each flag
#    (hardening_check_test.sh);
#  - the bill of materials against what the build put in the programs,
#    and that a bill missing any one component fails (check_sbom.py);
#  - time-stamped signing against a loopback service (tsa_sign_test.sh).
#
# Usage: check_release_programs.sh BUILD_DIR PACKAGE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
pkg=$(cd "$2" && pwd)
py=/usr/bin/python3
version=$(sed -n 's/^GLENT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
programs=(agentsvc enrollui glent-doctor)

release=() signed=()
for p in "${programs[@]}"; do release+=("$pkg/release/$p.exe"); signed+=("$pkg/signed/$p.exe"); done

echo "== version resources and manifests"
$py "$here/packaging/pe/check_version_resources.py" "$build" "${release[@]}"
$py "$here/packaging/pe/check_version_resources.py" "$build" "${signed[@]}" \
  --msi "$pkg/Glent-$version-x64.msi"
# The resource objects as the build made them, and again now: windres
# writing the time would make them differ. (The build ran at least a second
# ago; if not, the second compile waits for the next second.)
for p in "${programs[@]}"; do
  res=$(find "$build/src" -name "$p.rc.res" | head -n 1)
  [ -n "$res" ] || { echo "FAIL: no resource object of $p in $build" >&2; exit 1; }
  [ $(($(date +%s) - $(stat -c %Y "$res"))) -ge 1 ] || sleep 1
  rc_dir=$(dirname "$(find "$build/src" -name "$p.rc" | head -n 1)")
  x86_64-w64-mingw32-windres -O coff -I "$rc_dir" "$rc_dir/$p.rc" "$build/$p.rc.again.res"
  cmp -s "$res" "$build/$p.rc.again.res" \
    || { echo "FAIL: $p.rc compiles to different bytes a second time: a time or path in it" >&2; exit 1; }
  rm -f "$build/$p.rc.again.res"
done
echo "resource objects: the same bytes when compiled again"

echo "== hardening"
$py "$here/packaging/pe/check_hardening.py" --symbols "$pkg/symbols" \
  --compile-commands "$build/compile_commands.json" "${release[@]}"
"$here/packaging/tests/hardening_check_test.sh"

echo "== bill of materials"
$py "$here/packaging/tests/check_sbom.py" --mutations "$build" "$pkg" "$pkg/Glent-$version-x64.cdx.json"

echo "== time-stamped signatures"
"$here/packaging/tests/tsa_sign_test.sh" "$build"
