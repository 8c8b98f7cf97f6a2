#!/usr/bin/python3
"""Reads the version resource and the application manifest back from
Windows programs, and the versions of the package's File table, and fails
when any differs from the build's settings.

Usage: check_version_resources.py BUILD_DIR PROGRAM... [--msi PACKAGE]
  BUILD_DIR  the build whose CMakeCache.txt holds GLENT_VERSION,
             GLENT_PRODUCT_NAME, GLENT_COMPANY_NAME, GLENT_LEGAL_COPYRIGHT
  --msi      a package whose File table must give each program its
             version (a.b.c.0) and language (1033)
"""

import argparse
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

import pefile

RT_VERSION = 16
RT_MANIFEST = 24
WINDOWS_10_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
# What msiinfo may print: a bound on the table's size.
MAX_TABLE_BYTES = 1 << 20


def cache_settings(build_dir):
    values = {}
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^(GLENT_[A-Z_]+):[A-Z]+=(.*)$", line.rstrip("\n"))
            if m:
                values[m.group(1)] = m.group(2)
    return values


def resource_stamps(directory):
    """Every TimeDateStamp of the resource tree."""
    yield directory.struct.TimeDateStamp
    for entry in directory.entries:
        if hasattr(entry, "directory"):
            yield from resource_stamps(entry.directory)


def manifest_of(pe):
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != RT_MANIFEST:
            continue
        for name in entry.directory.entries:
            if name.id != 1:
                continue
            lang = name.directory.entries[0]
            return pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
    return None


def check_program(path, settings):
    problems = []
    name = os.path.basename(path)
    version = settings["GLENT_VERSION"]
    pe = pefile.PE(path)
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return [f"{name}: no resource section"], None
    stamps = set(resource_stamps(pe.DIRECTORY_ENTRY_RESOURCE))
    if stamps != {0}:
        problems.append(f"{name}: resource directories carry a time {sorted(stamps)}")
    if not getattr(pe, "VS_FIXEDFILEINFO", None):
        return problems + [f"{name}: no version resource"], None
    fixed = pe.VS_FIXEDFILEINFO[0]
    binary = (f"{fixed.FileVersionMS >> 16}.{fixed.FileVersionMS & 0xFFFF}."
              f"{fixed.FileVersionLS >> 16}.{fixed.FileVersionLS & 0xFFFF}")
    product_binary = (f"{fixed.ProductVersionMS >> 16}.{fixed.ProductVersionMS & 0xFFFF}."
                      f"{fixed.ProductVersionLS >> 16}.{fixed.ProductVersionLS & 0xFFFF}")
    for label, got in (("file version", binary), ("product version", product_binary)):
        if got != version + ".0":
            problems.append(f"{name}: binary {label} {got}, not {version}.0")
    strings = {}
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                if table.LangID.lower() == b"040904b0":
                    strings = {k.decode(): v.decode() for k, v in table.entries.items()}
    stem = name[:-4] if name.lower().endswith(".exe") else name
    expected = {
        "CompanyName": settings["GLENT_COMPANY_NAME"],
        "ProductName": settings["GLENT_PRODUCT_NAME"],
        "LegalCopyright": settings["GLENT_LEGAL_COPYRIGHT"],
        "FileVersion": version,
        "ProductVersion": version,
        "OriginalFilename": name,
        "InternalName": stem,
    }
    for key, want in expected.items():
        if strings.get(key) != want:
            problems.append(f"{name}: {key} is {strings.get(key)!r}, not {want!r}")
    if not strings.get("FileDescription"):
        problems.append(f"{name}: no FileDescription")

    manifest = manifest_of(pe)
    if manifest is None:
        problems.append(f"{name}: no application manifest (RT_MANIFEST 1)")
    else:
        root = ET.fromstring(manifest)
        levels = root.findall(f".//{ASM_V3}requestedExecutionLevel")
        if [(e.get("level"), e.get("uiAccess")) for e in levels] != [("asInvoker", "false")]:
            problems.append(f"{name}: the manifest's execution level is not asInvoker alone")
        oses = [e.get("Id") for e in root.findall(f".//{COMPAT}supportedOS")]
        if WINDOWS_10_11 not in oses:
            problems.append(f"{name}: the manifest does not declare Windows 10 and 11")
        if b"autoElevate" in manifest:
            problems.append(f"{name}: the manifest asks for auto-elevation")
    return problems, (strings.get("FileDescription"), binary)


def msi_files(msi):
    out = subprocess.run(["msiinfo", "export", msi, "File"], check=True, capture_output=True,
                         timeout=60).stdout
    if len(out) > MAX_TABLE_BYTES:
        raise SystemExit(f"the File table of {msi} is larger than {MAX_TABLE_BYTES} bytes")
    rows = out.decode("utf-8").splitlines()
    columns = rows[0].split("\t")
    return {r["FileName"].split("|")[-1]: r
            for r in (dict(zip(columns, line.split("\t"))) for line in rows[3:])}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--msi")
    args = parser.parse_args()
    settings = cache_settings(args.build_dir)
    problems = []
    descriptions = {}
    for path in args.programs:
        found, info = check_program(path, settings)
        problems += found
        if info:
            descriptions[os.path.basename(path)] = info[0]
            print(f"{os.path.basename(path)}: {settings['GLENT_PRODUCT_NAME']} {info[1]}, "
                  f"\"{info[0]}\"")
    if len(set(descriptions.values())) != len(descriptions):
        problems.append(f"two programs share a FileDescription: {descriptions}")
    if args.msi:
        files = msi_files(args.msi)
        for path in args.programs:
            name = os.path.basename(path)
            row = files.get(name)
            want = settings["GLENT_VERSION"] + ".0"
            if row is None:
                problems.append(f"{args.msi}: no File row for {name}")
            elif (row["Version"], row["Language"]) != (want, "1033"):
                problems.append(f"{args.msi}: File {name} has version {row['Version']!r} and "
                                f"language {row['Language']!r}, not {want!r} and '1033'")
            else:
                print(f"{os.path.basename(args.msi)}: File {name} version {want}")
    for p in problems:
        print("FAIL:", p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
