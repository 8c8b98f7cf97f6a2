"""What third-party code went into each program of a Windows build, from
what the build used: the link map of each program (the objects and archive
members the linker took, cmake/GlentOptions.cmake writes it) and Ninja's
record of the headers each of those objects was compiled from
(`ninja -t deps`, the compiler's dependency files). Each file outside the
source and build folders is traced to the Debian package that holds it
(`dpkg -S`), and named as a component by the rules below; a file that no
Debian package holds stops the derivation, since its origin is unknown.
"""

import collections
import os
import re
import subprocess

# Bounds on what is read from the tools: a map, Ninja's deps listing and
# dpkg's answers are each far below these for this build.
MAX_TOOL_OUTPUT = 256 << 20
TOOL_TIMEOUT_S = 120

# A component name for a file, first match wins; the version and package
# come from dpkg, never from here. A file that matches none becomes a
# component named after its Debian package, so no file is left out.
RULES = [
    ("Boost", re.compile(r"^/usr/include/boost/")),
    ("nlohmann-json", re.compile(r"^/usr/include/nlohmann/")),
    ("docopt.cpp", re.compile(r"^/usr/include/docopt/")),
    ("zlib", re.compile(r"/(libz\.a|zlib\.h|zconf\.h)$")),
    ("winpthreads", re.compile(r"/lib(win)?pthread\.a$|/(pthread|pthread_[a-z_]+|sched|semaphore)\.h$")),
    ("libstdc++", re.compile(r"/libstdc\+\+\.a$|/include/c\+\+/")),
    ("libssp", re.compile(r"/libssp(_nonshared)?\.a$|/include/ssp/")),
    ("libgcc", re.compile(r"^/usr/lib/gcc/x86_64-w64-mingw32/[^/]+/")),
    ("mingw-w64", re.compile(r"^/usr/(share/mingw-w64|x86_64-w64-mingw32)/")),
]


def run(args, cwd=None, check=True):
    p = subprocess.run(args, cwd=cwd, capture_output=True, timeout=TOOL_TIMEOUT_S, check=False)
    if len(p.stdout) > MAX_TOOL_OUTPUT:
        raise RuntimeError(f"{args[0]} printed more than {MAX_TOOL_OUTPUT} bytes")
    if check and p.returncode != 0:
        raise RuntimeError(f"{' '.join(args)}: {p.stderr.decode(errors='replace').strip()}")
    return p.stdout.decode("utf-8", errors="replace")


def read_bounded(path):
    if os.path.getsize(path) > MAX_TOOL_OUTPUT:
        raise RuntimeError(f"{path} is larger than {MAX_TOOL_OUTPUT} bytes")
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def link_inputs(map_text):
    """(objects, members): the plain objects the link loaded, and the
    (archive, member) pairs it took from archives."""
    objects, members = [], []
    section = None
    for line in map_text.splitlines():
        if line.startswith("Archive member included"):
            section = "members"
            continue
        if line.startswith(("Discarded input sections", "Memory Configuration")):
            section = None
        if line.startswith("Linker script and memory map"):
            section = "load"
            continue
        if section == "members" and line and not line[0].isspace():
            m = re.match(r"^(.*\.a)\(([^()]*)\)", line.split()[0] if " " in line else line)
            if m:
                members.append((m.group(1), m.group(2)))
        elif section == "load" and line.startswith("LOAD "):
            path = line[5:].strip()
            if path.endswith((".o", ".obj", ".res")):
                objects.append(path)
    return objects, members


def ninja_deps(build_dir):
    """Object (as Ninja names it) -> the files its compile read."""
    deps = {}
    current = None
    for line in run(["ninja", "-C", build_dir, "-t", "deps"]).splitlines():
        if not line.strip():
            current = None
        elif not line[0].isspace():
            current = line.split(":")[0]
            deps[current] = []
        elif current is not None:
            deps[current].append(line.strip())
    return deps


def own(path, roots):
    return any(path == r or path.startswith(r + os.sep) for r in roots)


def program_files(build_dir, source_dir, program, deps):
    """The outside files that went into one program: linked ones and the
    headers and sources its objects were compiled from."""
    build_dir = os.path.realpath(build_dir)
    roots = (build_dir, os.path.realpath(source_dir))
    map_path = os.path.join(build_dir, "maps", program + ".map")
    objects, members = link_inputs(read_bounded(map_path))
    by_member = collections.defaultdict(list)
    for obj in deps:
        m = re.search(r"CMakeFiles/([^/]+)\.dir/", obj)
        if m:
            by_member[(m.group(1), os.path.basename(obj))].append(obj)
    compiled, linked = set(), set()
    for obj in objects:
        path = os.path.normpath(os.path.join(build_dir, obj))
        if own(path, roots):
            compiled.add(os.path.relpath(path, build_dir))
        else:
            linked.add(path)
    for archive, member in members:
        path = os.path.normpath(os.path.join(build_dir, archive))
        if own(path, roots):
            target = re.sub(r"^lib", "", os.path.basename(archive))[:-2]
            found = by_member.get((target, member))
            if not found:
                raise RuntimeError(f"{program}: no compile of {archive}({member}) in Ninja's deps")
            compiled.update(found)
        else:
            linked.add(path)
    used = set(linked)
    for obj in compiled:
        if obj.endswith(".res"):
            continue  # the version resource: our script and manifest only
        if obj not in deps:
            raise RuntimeError(f"{program}: Ninja has no deps of {obj}")
        for f in deps[obj]:
            path = os.path.normpath(f if os.path.isabs(f) else os.path.join(build_dir, f))
            if own(path, roots):
                # The third-party header links under the build folder
                # point at Debian's files.
                real = os.path.realpath(path)
                if own(real, roots):
                    continue
                path = real
            used.add(path)
    return used, linked


def owners(paths):
    """path -> Debian package, by dpkg -S (batched); the resolved path is
    tried for a file that dpkg knows under another name."""
    result = {}

    def ask(batch):
        out = run(["dpkg", "-S"] + batch, check=False)
        for line in out.splitlines():
            if line.startswith(("diversion by", "local diversion")):
                continue
            pkgs, _, path = line.partition(": ")
            if path:
                result[path] = pkgs.split(",")[0].split(":")[0].strip()

    paths = sorted(paths)
    for i in range(0, len(paths), 400):
        ask(paths[i:i + 400])
    missing = [p for p in paths if p not in result]
    alias = {}
    for p in missing:
        real = os.path.realpath(p)
        if real != p:
            alias[real] = p
    if alias:
        ask(sorted(alias))
        for real, p in alias.items():
            if real in result:
                result[p] = result[real]
    unowned = [p for p in paths if p not in result]
    if unowned:
        raise RuntimeError("files of no Debian package went into the programs: "
                           + ", ".join(unowned[:10]))
    return result


def package_versions(packages):
    out = run(["dpkg-query", "-W", "-f=${Package}\t${Version}\t${Architecture}\t${source:Package}\n"]
              + sorted(packages))
    info = {}
    for line in out.splitlines():
        name, version, arch, source = line.split("\t")
        info[name] = {"version": version, "arch": arch, "source": source}
    return info


def upstream_version(debian_version):
    """1:1.2.13+dfsg-1 -> 1.2.13; 12.2.0-14+deb12u1+25.2 -> 12.2.0."""
    v = re.sub(r"^\d+:", "", debian_version).split("-")[0]
    return re.sub(r"(\+dfsg|\+ds|~).*$", "", v)


def component_name(path, package):
    for name, pattern in RULES:
        if pattern.search(path):
            return name
    return package


def derive(build_dir, source_dir, programs):
    """{program: {component name: {"packages": {pkg: info}, "linked": [files],
    "link_packages": {pkg}, "files": count}}}"""
    deps = ninja_deps(build_dir)
    per_program = {}
    all_files = set()
    for p in programs:
        used, linked = program_files(build_dir, source_dir, p, deps)
        per_program[p] = (used, linked)
        all_files |= used
    pkg_of = owners(all_files)
    infos = package_versions(set(pkg_of.values()))
    result = {}
    for p, (used, linked) in per_program.items():
        comps = {}
        for f in sorted(used):
            pkg = pkg_of[f]
            c = comps.setdefault(component_name(f, pkg),
                                 {"packages": {}, "linked": [], "link_packages": set(),
                                  "files": 0})
            c["packages"][pkg] = infos[pkg]
            c["files"] += 1
            if f in linked:
                c["linked"].append(f)
                c["link_packages"].add(pkg)
        result[p] = comps
    return result
