#!/usr/bin/python3
"""Writes the bill of materials of the Windows package (CycloneDX 1.5 JSON):
each shipped program with its sha256, and the third-party components inside
it, each with its version and the Debian package it came from, as the build
used them (packaging/sbom/derive.py).

Usage: make_sbom.py --version V BUILD_DIR PACKAGE_DIR OUTPUT
  BUILD_DIR    the windows-release build (its link maps and Ninja's deps)
  PACKAGE_DIR  what make-package made: signed/ (shipped) and release/
"""

import argparse
import hashlib
import json
import os
import sys
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import derive  # noqa: E402

PROGRAMS = ("agentsvc", "enrollui", "glent-doctor")
# A fixed namespace: the serial number follows from the programs' hashes,
# so the same package always has the same bill.
NAMESPACE = uuid.UUID("5f0c2a8e-8a53-4d5e-9d0e-1c7f6b1e2a40")


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def distro():
    try:
        with open("/etc/os-release", encoding="utf-8") as f:
            fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        return f"{fields.get('ID', 'debian')}-{fields.get('VERSION_ID', '').strip(chr(34))}"
    except OSError:
        return "debian"


def component_ref(name):
    return "component:" + name


def program_ref(program):
    return "program:" + program + ".exe"


def build_bom(version, build_dir, package_dir, source_dir):
    derived = derive.derive(build_dir, source_dir, PROGRAMS)
    dist = distro()
    components = []
    merged = {}
    for program in PROGRAMS:
        for name, c in derived[program].items():
            m = merged.setdefault(name, {"packages": {}, "linked": set(), "link_packages": set()})
            m["packages"].update(c["packages"])
            m["linked"].update(c["linked"])
            m["link_packages"].update(c["link_packages"])
    hashes = []
    for program in PROGRAMS:
        signed = os.path.join(package_dir, "signed", program + ".exe")
        unsigned = os.path.join(package_dir, "release", program + ".exe")
        digest = sha256(signed)
        hashes.append(digest)
        components.append({
            "type": "application",
            "bom-ref": program_ref(program),
            "name": program + ".exe",
            "version": version,
            "hashes": [{"alg": "SHA-256", "content": digest}],
            "properties": [
                {"name": "glent:unsigned-sha256", "value": sha256(unsigned)},
                {"name": "glent:install-path", "value": f"C:\\Program Files\\Glent\\{program}.exe"},
            ],
        })
    for name in sorted(merged):
        m = merged[name]
        packages = sorted(m["packages"].items())
        # The package that holds the linked library names the component;
        # for headers alone, the first.
        primary = sorted(m["link_packages"])[0] if m["link_packages"] else packages[0][0]
        info = m["packages"][primary]
        props = [{"name": "glent:debian-package", "value": f"{p}={i['version']}"} for p, i in packages]
        props.append({"name": "glent:how", "value": "linked" if m["linked"] else "headers (compiled in)"})
        entry = {
            "type": "library",
            "bom-ref": component_ref(name),
            "name": name,
            "version": derive.upstream_version(info["version"]),
            "purl": f"pkg:deb/debian/{primary}@{info['version']}?arch={info['arch']}&distro={dist}",
            "properties": props,
        }
        if m["linked"]:
            entry["evidence"] = {"occurrences": [{"location": f} for f in sorted(m["linked"])]}
        components.append(entry)
    dependencies = [{"ref": "glent", "dependsOn": [program_ref(p) for p in PROGRAMS]}]
    for program in PROGRAMS:
        dependencies.append({"ref": program_ref(program),
                             "dependsOn": [component_ref(n) for n in sorted(derived[program])]})
    for name in sorted(merged):
        dependencies.append({"ref": component_ref(name), "dependsOn": []})
    return {
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        "serialNumber": "urn:uuid:" + str(uuid.uuid5(NAMESPACE, version + ":" + ":".join(hashes))),
        "version": 1,
        "metadata": {
            "component": {"type": "application", "bom-ref": "glent", "name": "Glent",
                          "version": version, "description": "Glent agent service and tools"},
            "tools": {"components": [{"type": "application", "name": "packaging/sbom/make_sbom.py"}]},
            "properties": [{"name": "glent:derived-from",
                            "value": "link maps (build/maps/*.map) and ninja -t deps; dpkg -S"}],
        },
        "components": components,
        "dependencies": dependencies,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("build_dir")
    parser.add_argument("package_dir")
    parser.add_argument("output")
    args = parser.parse_args()
    source_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    try:
        bom = build_bom(args.version, args.build_dir, args.package_dir, source_dir)
    except (RuntimeError, OSError) as e:
        print(f"make_sbom: {e}", file=sys.stderr)
        return 1
    tmp = args.output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(bom, f, indent=2)
        f.write("\n")
    os.replace(tmp, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
