#!/usr/bin/env bash
# The hardening check fails a program built without each of the flags:
# a small program is linked with the release flags (it passes), then once
# for each rule with one flag left out or turned against it, and the check
# must name that rule, and only that rule, as broken.
#
# Usage: hardening_check_test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
check="/usr/bin/python3 $here/packaging/pe/check_hardening.py"
work=$(mktemp -d /tmp/glent-hardening-XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0

# A fixed-size buffer filled with a length the compiler cannot bound: the
# stack check guards it, and memcpy into it becomes __memcpy_chk under
# _FORTIFY_SOURCE. (It is never run.)
cat >"$work/p.c" <<'C'
#include <stdio.h>
#include <string.h>
#ifdef WX
__asm__(".section .wx,\"wx\"\n.byte 0xc3\n.text");
#endif
int main(int argc, char **argv) {
  char buffer[16];
  memcpy(buffer, argv[0], (size_t)argc * 4);
  buffer[sizeof buffer - 1] = 0;
  puts(buffer);
  return argc;
}
C

cc=x86_64-w64-mingw32-gcc-posix
compile_flags=(-O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2)
link_flags=(-fstack-protector-strong -static
  -Wl,--dynamicbase,--high-entropy-va,--nxcompat,--image-base=0x140000000)

build() {  # build NAME [compile/link flags...]: a variant, the last flags win
  local name=$1; shift
  local extra=()
  for a in "$@"; do
    case "$a" in
      WX) extra+=(-DWX) ;;
      NO-SSP) extra+=(-fno-stack-protector) ;;
      NO-FORTIFY) extra+=(-U_FORTIFY_SOURCE) ;;
      *) extra+=("$a") ;;
    esac
  done
  $cc "${compile_flags[@]}" "${link_flags[@]}" "${extra[@]}" -o "$work/$name.exe" "$work/p.c"
}

# variant name | what it changes | the rules that must fail (no relocatable
# image has high-entropy ASLR either)
cases=(
  "all||"
  "low-base|-Wl,--image-base=0x400000|BA2001"
  "no-aslr|-Wl,--disable-dynamicbase|BA2009 BA2015"
  "no-high-entropy|-Wl,--disable-high-entropy-va|BA2015"
  "no-dep|-Wl,--disable-nxcompat|BA2016"
  "wx-section|WX|BA2021"
  "no-stack-protector|NO-SSP|BA2011"
  "no-fortify|NO-FORTIFY|FORTIFY"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name change rule <<<"$c"
  # shellcheck disable=SC2086
  build "$name" $change
  out=$($check "$work/$name.exe" 2>&1) && rc=0 || rc=$?
  failed=$(awk '$1 == "FAIL" {print $2}' <<<"$out" | sort -u | tr '\n' ' ')
  if [ "${failed% }" != "$rule" ] || { [ -z "$rule" ] && [ $rc -ne 0 ]; } || { [ -n "$rule" ] && [ $rc -eq 0 ]; }; then
    echo "FAIL: $name: expected broken '${rule:-none}', got '${failed:-none}' (exit $rc)" >&2
    echo "$out" >&2
    status=1
  else
    echo "ok   $name: ${rule:-no rule} broken"
  fi
done

# A stripped program as the package holds it: the code rules read the
# symbols from its debug file, and fail without one.
objcopy="env SOURCE_DATE_EPOCH=0 x86_64-w64-mingw32-objcopy"
mkdir -p "$work/release" "$work/symbols"
$objcopy --only-keep-debug "$work/all.exe" "$work/symbols/all.exe.debug"
$objcopy --strip-all "$work/all.exe" "$work/release/all.exe"
if $check --symbols "$work/symbols" "$work/release/all.exe" >/dev/null; then
  echo "ok   stripped: the debug file's symbols serve"
else
  echo "FAIL: stripped: the check fails with the debug file" >&2; status=1
fi
failed=$($check "$work/release/all.exe" 2>/dev/null | awk '$1 == "FAIL" {print $2}' | tr '\n' ' ' || true)
if [ "$failed" = "BA2011 FORTIFY " ]; then
  echo "ok   stripped: without symbols the code rules fail"
else
  echo "FAIL: stripped without symbols: broken '$failed'" >&2; status=1
fi

# The build's compile commands: one compile without the stack protector or
# without _FORTIFY_SOURCE fails the check, though the program's code (built
# from other objects) still shows both.
flags="${compile_flags[*]}"
for c in "ok|$flags" "no-ssp|${flags/-fstack-protector-strong/}" "no-fortify|${flags/-D_FORTIFY_SOURCE=2/}" \
         "no-opt|${flags/-O2/-O0}"; do
  IFS='|' read -r name f <<<"$c"
  printf '[{"directory": "%s", "file": "%s/p.c", "command": "%s %s -c p.c"}]\n' \
    "$work" "$work" "$cc" "$f" >"$work/cc.json"
  $check --compile-commands "$work/cc.json" "$work/all.exe" >/dev/null 2>&1 && rc=0 || rc=$?
  if { [ "$name" = ok ] && [ $rc -ne 0 ]; } || { [ "$name" != ok ] && [ $rc -eq 0 ]; }; then
    echo "FAIL: compile commands $name: exit $rc" >&2; status=1
  else
    echo "ok   compile commands $name: exit $rc"
  fi
done
exit $status
