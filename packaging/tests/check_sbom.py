#!/usr/bin/python3
"""The package's bill of materials against what the build put into the
programs: every third-party component that a program includes or links
(derived again from the link maps and Ninja's deps, packaging/sbom/) must
be in the bill with its version and Debian packages, and listed under that
program; the bill lists nothing the programs do not hold; and each
program's sha256 is the shipped file's.

Usage: check_sbom.py [--mutations] BUILD_DIR PACKAGE_DIR BOM
  --mutations  after the bill passes, remove each component from a copy in
               turn (and change one hash) and require the check to fail
"""

import argparse
import copy
import hashlib
import json
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "sbom"))
import derive  # noqa: E402

PROGRAMS = ("agentsvc", "enrollui", "glent-doctor")
# The components this build is known to contain: a floor, so that a
# derivation which found nothing cannot pass against a bill of nothing.
FLOOR = ("libstdc++", "libgcc", "winpthreads", "mingw-w64", "zlib", "Boost", "nlohmann-json",
         "docopt.cpp")
MAX_BOM_BYTES = 16 << 20


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def problems(bom, derived, package_dir):
    found = []
    by_ref = {c.get("bom-ref"): c for c in bom.get("components", [])}
    deps = {d.get("ref"): set(d.get("dependsOn", [])) for d in bom.get("dependencies", [])}
    if bom.get("bomFormat") != "CycloneDX" or bom.get("specVersion") != "1.5":
        found.append("not a CycloneDX 1.5 bill")
    wanted = set()
    for program in PROGRAMS:
        ref = f"program:{program}.exe"
        entry = by_ref.get(ref)
        if entry is None:
            found.append(f"{program}.exe is not in the bill")
            continue
        shipped = os.path.join(package_dir, "signed", program + ".exe")
        digests = [h["content"] for h in entry.get("hashes", []) if h.get("alg") == "SHA-256"]
        if digests != [sha256(shipped)]:
            found.append(f"{program}.exe: sha256 {digests} is not the shipped file's")
        for name, c in derived[program].items():
            cref = f"component:{name}"
            wanted.add(cref)
            comp = by_ref.get(cref)
            if comp is None:
                found.append(f"{program}.exe holds {name}, which the bill does not list")
                continue
            if cref not in deps.get(ref, set()):
                found.append(f"{program}.exe holds {name}, but the bill does not say so")
            packages = {p["value"] for p in comp.get("properties", [])
                        if p.get("name") == "glent:debian-package"}
            for pkg, info in c["packages"].items():
                if f"{pkg}={info['version']}" not in packages:
                    found.append(f"{name}: Debian package {pkg} {info['version']} not named")
            primary = sorted(c["link_packages"])[0] if c["link_packages"] else None
            if primary and not comp.get("purl", "").startswith(f"pkg:deb/debian/{primary}@"):
                found.append(f"{name}: purl {comp.get('purl')} is not of {primary}")
            versions = {derive.upstream_version(i["version"]) for i in c["packages"].values()}
            if comp.get("version") not in versions:
                found.append(f"{name}: version {comp.get('version')} is none of {sorted(versions)}")
    for ref, comp in by_ref.items():
        if comp.get("type") == "library" and ref not in wanted:
            found.append(f"the bill lists {comp.get('name')}, which no program holds")
    names = {c.get("name") for c in by_ref.values()}
    for name in FLOOR:
        if name not in names:
            found.append(f"{name} is missing (derived: none of it)")
    return found


def without(bom, ref):
    b = copy.deepcopy(bom)
    b["components"] = [c for c in b["components"] if c.get("bom-ref") != ref]
    for d in b["dependencies"]:
        d["dependsOn"] = [r for r in d.get("dependsOn", []) if r != ref]
    b["dependencies"] = [d for d in b["dependencies"] if d.get("ref") != ref]
    return b


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--mutations", action="store_true")
    parser.add_argument("build_dir")
    parser.add_argument("package_dir")
    parser.add_argument("bom")
    args = parser.parse_args()
    if os.path.getsize(args.bom) > MAX_BOM_BYTES:
        print(f"FAIL: {args.bom} is larger than {MAX_BOM_BYTES} bytes", file=sys.stderr)
        return 1
    with open(args.bom, encoding="utf-8") as f:
        bom = json.load(f)
    derived = derive.derive(args.build_dir, os.path.join(here, "..", ".."), PROGRAMS)
    found = problems(bom, derived, args.package_dir)
    for p in found:
        print("FAIL:", p, file=sys.stderr)
    if found:
        return 1
    total = {n for c in derived.values() for n in c}
    print(f"{os.path.basename(args.bom)}: {len(total)} components in "
          f"{len(PROGRAMS)} programs, each listed with its Debian package")
    if not args.mutations:
        return 0
    status = 0
    for name in sorted(total):
        caught = problems(without(bom, f"component:{name}"), derived, args.package_dir)
        if not any(name in p for p in caught):
            print(f"FAIL: a bill without {name} passes", file=sys.stderr)
            status = 1
    changed = copy.deepcopy(bom)
    program = next(c for c in changed["components"] if c["bom-ref"] == "program:agentsvc.exe")
    program["hashes"][0]["content"] = "0" * 64
    if not problems(changed, derived, args.package_dir):
        print("FAIL: a bill with a wrong sha256 passes", file=sys.stderr)
        status = 1
    if status == 0:
        print(f"a bill without any one of the {len(total)} components, or with a wrong "
              "sha256, fails")
    return status


if __name__ == "__main__":
    sys.exit(main())
