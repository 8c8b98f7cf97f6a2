"""The COFF symbol table of a PE file (MinGW's ld keeps one unless the
program is stripped; objcopy --only-keep-debug keeps it in the debug file).
pefile reads headers and directories but not this table."""

import struct


def read_symbols(pe):
    """Maps each defined symbol's name to its RVA, for a pefile.PE."""
    fh = pe.FILE_HEADER
    if not fh.PointerToSymbolTable or not fh.NumberOfSymbols:
        return {}
    data = pe.__data__
    base = fh.PointerToSymbolTable
    count = fh.NumberOfSymbols
    strings = base + 18 * count
    sections = pe.sections
    symbols = {}
    i = 0
    while i < count:
        entry = data[base + 18 * i:base + 18 * (i + 1)]
        if len(entry) < 18:
            break
        name_raw, value, section, _type, _cls, aux = struct.unpack("<8sIhHBB", entry)
        if name_raw[:4] == b"\0\0\0\0":
            offset = strings + struct.unpack("<I", name_raw[4:])[0]
            end = data.find(b"\0", offset)
            name = data[offset:end if end >= 0 else len(data)]
        else:
            name = name_raw.rstrip(b"\0")
        if 0 < section <= len(sections):
            symbols.setdefault(name.decode("latin-1"),
                               sections[section - 1].VirtualAddress + value)
        i += 1 + aux
    return symbols
