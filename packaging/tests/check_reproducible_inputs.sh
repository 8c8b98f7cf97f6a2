#!/usr/bin/env bash
# The inputs that make two builds of one commit differ do not reach the
# release programs: the source and build folders (in compiler output and
# debug information), the link time (the PE header's time stamp), and the
# compile time (__DATE__, __TIME__, __TIMESTAMP__ in the sources of the
# shipped programs). A build in another folder would then give the same
# bytes; `make test` runs this instead of a second full build.
# And the package: the same programs packed again from another build
# folder, into another folder and at a later time, give the same package
# before its signature (unsigned.msi), byte for byte.
#
# Usage: check_reproducible_inputs.sh SOURCE_DIR BUILD_DIR PACKAGE_DIR
set -euo pipefail
src=$(cd "$1" && pwd -P)
build=$(cd "$2" && pwd -P)
pkg=$(cd "$3" && pwd -P)
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
work=$(mktemp -d /tmp/glent-repro-XXXXXX)
trap 'rm -rf "$work"' EXIT

files=("$build"/bin/{agentsvc,enrollui,glent-doctor}.exe "$pkg"/release/*.exe "$pkg"/symbols/*.debug)
for f in "${files[@]}"; do
  [ -f "$f" ] || { fail "missing $f"; continue; }
  for dir in "$src" "$build"; do
    # As the compiler wrote it, and in the Windows form with backslashes.
    for form in "$dir" "${dir//\//\\}"; do
      n=$(grep -a -c -F -- "$form" "$f" || true)
      [ "$n" = 0 ] || fail "$f names $form ($n times)"
    done
  done
  case "$f" in
    *.exe | *.debug)
      # COFF header: TimeDateStamp, 8 bytes after the PE signature, whose
      # offset is at 0x3c.
      pe=$(od -An -tu4 -j 60 -N 4 "$f" | tr -d ' ')
      stamp=$(od -An -tu4 -j $((pe + 8)) -N 4 "$f" | tr -d ' ')
      [ "$stamp" = 0 ] || fail "$f carries the link time $stamp"
      ;;
  esac
done

if grep -r -n -E '__(DATE|TIME|TIMESTAMP)__' "$src/src" >/dev/null; then
  fail "a source of the programs reads the compile time:"
  grep -r -n -E '__(DATE|TIME|TIMESTAMP)__' "$src/src" >&2
fi

# The second packing: a copy of the build folder elsewhere (the same
# programs, cache, link maps and Ninja's records, which the bill of
# materials is made from), a second later than the first at the least (the
# clock is not read), with the commit's time as `make package` gives it.
cp -a "$build" "$work/elsewhere"
sleep 1
if SOURCE_DATE_EPOCH=$(git -C "$src" -c safe.directory="$src" log -1 --format=%ct 2>/dev/null || echo 0) \
  "$src/scripts/make-package" "$work/elsewhere" "$work/package" >"$work/make-package.log" 2>&1; then
  cmp "$pkg/unsigned.msi" "$work/package/unsigned.msi" \
    || fail "the package packed again differs from $pkg/unsigned.msi"
else
  fail "make-package: $(cat "$work/make-package.log")"
fi

[ $status = 0 ] && echo "release programs: no build folders, no time stamps; the package packed again: the same bytes"
exit $status
