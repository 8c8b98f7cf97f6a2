#!/usr/bin/python3
"""Prints a program's binary file version (a.b.c.d) and the language of its
version resource (decimal, as Windows Installer's File table takes it), or
fails when it has none.

Usage: file_version.py PROGRAM
"""

import sys

import pefile


def main():
    pe = pefile.PE(sys.argv[1], fast_load=True)
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed:
        print(f"{sys.argv[1]}: no version resource", file=sys.stderr)
        return 1
    f = fixed[0]
    language = None
    for info in pe.FileInfo[0]:
        if info.Key == b"VarFileInfo":
            for var in info.Var:
                translation = var.entry.get(b"Translation")
                if translation:
                    language = int(translation.split()[0], 16)
    if language is None:
        print(f"{sys.argv[1]}: no Translation in its version resource", file=sys.stderr)
        return 1
    print(f"{f.FileVersionMS >> 16}.{f.FileVersionMS & 0xFFFF}."
          f"{f.FileVersionLS >> 16}.{f.FileVersionLS & 0xFFFF} {language}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
