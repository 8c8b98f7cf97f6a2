#!/usr/bin/python3
"""Reads the hardening of Windows programs back from their PE files, rule by
rule as BinSkim checks programs built with Microsoft's tools, and fails when
one is missing.

Usage: check_hardening.py [--symbols DIR] [--compile-commands FILE] PROGRAM...
  --symbols DIR  where the debug files of stripped programs are
                 (DIR/<name>.exe.debug); a program that keeps its own
                 symbol table is read alone
  --compile-commands FILE  the build's compile_commands.json: every C and
                 C++ compile in it must have had both options (what the
                 binary cannot show, below)

Rules:
  BA2001  image base above 4 GB (64-bit images)
  BA2009  relocatable (DYNAMIC_BASE) with its relocations kept (ASLR)
  BA2015  high-entropy (64-bit) ASLR
  BA2016  DEP (NX_COMPAT)
  BA2021  no section both writable and executable
  BA2011  stack protection (GCC's -fstack-protector-strong, the counterpart
          of /GS): libssp's __stack_chk_guard and __stack_chk_fail are
          linked in and the program's code calls __stack_chk_fail
  FORTIFY _FORTIFY_SOURCE: a checked function of libssp (__memcpy_chk and
          the like) is linked in and called

The last two need the symbol table to find the functions (from the debug
file for a stripped program); the calls are counted in the program's own
code, so they show that the code was compiled with the option, not only
that a library was linked. What a stripped static program cannot show is
which of its functions were built without it: a single object compiled
without the option among many that were goes unseen; --compile-commands
covers that for the objects of this build (the precompiled runtime
libraries linked in were built by Debian with their own options).
"""

import argparse
import json
import os
import shlex
import sys

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from coff_symbols import read_symbols  # noqa: E402

SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000
DLL_HIGH_ENTROPY_VA = 0x0020
DLL_DYNAMIC_BASE = 0x0040
DLL_NX_COMPAT = 0x0100
FILE_RELOCS_STRIPPED = 0x0001
PE32_PLUS = 0x20B
FORTIFIED = ("__memcpy_chk", "__memmove_chk", "__mempcpy_chk", "__memset_chk",
             "__strcpy_chk", "__strcat_chk", "__strncpy_chk", "__strncat_chk",
             "__stpcpy_chk", "__gets_chk", "__sprintf_chk", "__snprintf_chk",
             "__vsprintf_chk", "__vsnprintf_chk")


def call_sites(pe, targets):
    """Counts direct calls and jumps (E8/E9 rel32) in executable sections to
    each RVA in targets."""
    counts = {t: 0 for t in targets}
    wanted = set(targets)
    for s in pe.sections:
        if not s.Characteristics & SCN_MEM_EXECUTE:
            continue
        data = s.get_data()
        va = s.VirtualAddress
        for opcode in (0xE8, 0xE9):
            i = data.find(opcode)
            while 0 <= i <= len(data) - 5:
                rel = int.from_bytes(data[i + 1:i + 5], "little", signed=True)
                dest = va + i + 5 + rel
                if dest in wanted:
                    counts[dest] += 1
                i = data.find(opcode, i + 1)
    return counts


def check(path, symbols_dir):
    """Returns a list of (rule, ok, detail) for one program."""
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]])
    oh = pe.OPTIONAL_HEADER
    dll = oh.DllCharacteristics
    results = []
    if oh.Magic == PE32_PLUS:
        results.append(("BA2001", oh.ImageBase > 0xFFFFFFFF, f"image base {oh.ImageBase:#x}"))
    relocs = bool(getattr(pe, "DIRECTORY_ENTRY_BASERELOC", None))
    results.append(("BA2009", bool(dll & DLL_DYNAMIC_BASE) and relocs
                    and not pe.FILE_HEADER.Characteristics & FILE_RELOCS_STRIPPED,
                    f"DYNAMIC_BASE {bool(dll & DLL_DYNAMIC_BASE)}, relocations {relocs}"))
    results.append(("BA2015", bool(dll & DLL_HIGH_ENTROPY_VA),
                    f"HIGH_ENTROPY_VA {bool(dll & DLL_HIGH_ENTROPY_VA)}"))
    results.append(("BA2016", bool(dll & DLL_NX_COMPAT), f"NX_COMPAT {bool(dll & DLL_NX_COMPAT)}"))
    wx = [s.Name.rstrip(b"\0").decode("latin-1") for s in pe.sections
          if s.Characteristics & SCN_MEM_EXECUTE and s.Characteristics & SCN_MEM_WRITE]
    results.append(("BA2021", not wx, f"writable and executable: {', '.join(wx) or 'none'}"))

    symbols = read_symbols(pe)
    source = "its own symbol table"
    if not symbols and symbols_dir:
        debug = os.path.join(symbols_dir, os.path.basename(path) + ".debug")
        if os.path.exists(debug):
            symbols = read_symbols(pefile.PE(debug, fast_load=True))
            source = debug
    if not symbols:
        results.append(("BA2011", False, "no symbol table to find the stack check in"))
        results.append(("FORTIFY", False, "no symbol table to find the checked functions in"))
        return results
    targets = {}
    for name in ("__stack_chk_fail",) + FORTIFIED:
        if name in symbols:
            targets[symbols[name]] = name
    counts = call_sites(pe, targets)
    by_name = {targets[a]: n for a, n in counts.items()}
    # libssp's own __stack_chk_fail_local calls it once; that is no sign of
    # protected code.
    own = 1 if "__stack_chk_fail_local" in symbols else 0
    stack_calls = by_name.get("__stack_chk_fail", 0) - own
    stack_ok = "__stack_chk_guard" in symbols and stack_calls > 0
    results.append(("BA2011", stack_ok,
                    f"__stack_chk_guard {'linked' if '__stack_chk_guard' in symbols else 'missing'}, "
                    f"{max(stack_calls, 0)} calls of __stack_chk_fail (symbols from {source})"))
    fortified = {n: c for n, c in by_name.items() if n in FORTIFIED and c > 0}
    results.append(("FORTIFY", bool(fortified),
                    "calls of " + (", ".join(f"{n} ({c})" for n, c in sorted(fortified.items()))
                                   or "no checked function")))
    return results


def compile_problems(path):
    """Compiles in a compile_commands.json without the stack protector or
    _FORTIFY_SOURCE (or without the optimisation that fortify needs)."""
    with open(path, encoding="utf-8") as f:
        entries = json.load(f)
    found = []
    count = 0
    for e in entries:
        if not e["file"].endswith((".c", ".cc", ".cpp", ".cxx")):
            continue  # resource scripts
        count += 1
        args = e.get("arguments") or shlex.split(e["command"])
        missing = []
        if "-fstack-protector-strong" not in args or "-fno-stack-protector" in args:
            missing.append("-fstack-protector-strong")
        if "-D_FORTIFY_SOURCE=2" not in args or "-U_FORTIFY_SOURCE" in args:
            missing.append("-D_FORTIFY_SOURCE=2")
        if not any(a.startswith("-O") and a not in ("-O0",) for a in args) or args.count("-O0"):
            missing.append("optimisation")
        if missing:
            found.append(f"{e['file']}: without {', '.join(missing)}")
    return found, count


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--symbols")
    parser.add_argument("--compile-commands")
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    failed = 0
    if args.compile_commands:
        found, count = compile_problems(args.compile_commands)
        for p in found:
            print(f"FAIL compile  {p}")
        if not found:
            print(f"ok   compile  all {count} C and C++ compiles in "
                  f"{os.path.basename(args.compile_commands)}: stack protector, _FORTIFY_SOURCE=2")
        failed += len(found)
    for path in args.programs:
        for rule, ok, detail in check(path, args.symbols):
            print(f"{'ok  ' if ok else 'FAIL'} {rule:7} {os.path.basename(path)}: {detail}")
            failed += not ok
    if failed:
        print(f"{failed} hardening rules broken", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
