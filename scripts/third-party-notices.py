#!/usr/bin/env python3
"""Writes THIRD-PARTY-NOTICES.txt for tessaline.exe from what the build really used,
and, with --sbom, the same list as an SPDX 2.3 bill of materials.

What went in is read from the build itself: the linker map names every archive the
linker took members from, the compilers' dependency files name every header of the
objects it linked, and --file adds inputs compiled in as data (the fonts). Each file
is traced to its Debian package (dpkg -S), and the package's copyright file, which
carries the licence texts, is copied in whole. Files under --sources come from the
Debian source packages we compile ourselves; their LICENSE files are used. A file
that no package owns stops the run, so the notices cannot silently fall behind.
The bill of materials names each of those packages with its exact Debian version and
its licence as an SPDX expression (LICENCES; a package missing there stops the run);
its time and name come from --stamp ("<SOURCE_DATE_EPOCH> <commit>"), so two builds
of one commit write the same bytes.

With --ffmpeg DIR (the folder of the source packages, as --sources), the bundled
ffmpeg.exe's FFmpeg, x264 and libopus follow, each with its upstream licence
statement and Debian's copyright file from its Debian tarball; FFmpeg configured
with x264 is GPL-2.0-or-later as a whole (libopus's BSD licences allow that).
ffmpeg.exe is linked with the same compiler and C runtime as tessaline.exe, whose
entries cover them.

Usage: third-party-notices.py --build DIR --map FILE --version V [--file F]...
                              [--sources DIR] [--ignore DIR]... [--ffmpeg DIR] --out FILE
                              [--sbom FILE --stamp FILE]
"""
import argparse
import hashlib
import json
import os
import re
import subprocess
import sys
import tarfile
import textwrap
import time
from urllib.parse import quote

# Readable names for the packages we know; any other package still gets its entry,
# under its own description.
TITLES = [
    (r"ffmpeg$", "FFmpeg (ffmpeg.exe)"),
    (r"x264$", "x264 (the H.264 encoder in ffmpeg.exe)"),
    (r"opus$", "libopus (the Opus encoder in ffmpeg.exe)"),
    (r"imgui$", "Dear ImGui"),
    (r"glfw3$", "GLFW"),
    (r"nlohmann-json3-dev$", "JSON for Modern C++ (nlohmann/json)"),
    (r"libboost.*-dev$", "Boost (header-only parts: lockfree queue and what it uses)"),
    (r"fonts-dejavu-core$", "DejaVu Sans (subset, embedded font)"),
    (r"fonts-symbola$", "Symbola (subset, embedded font)"),
    (r"fonts-noto-cjk$", "Noto Sans CJK (subset, embedded font)"),
    (r"mingw-w64-(common|.*-dev)$", "MinGW-w64 runtime and winpthreads"),
    (r"g(cc|\+\+)-mingw-w64-.*",
     "GCC runtime: libstdc++ and libgcc, under the GCC Runtime Library Exception"),
]


# What each package's parts in tessaline.exe are licensed under, read from its
# copyright file (source packages: their LICENSE file).
LICENCES = [
    (r"ffmpeg$", "GPL-2.0-or-later"),
    (r"x264$", "GPL-2.0-or-later"),
    # Debian's copyright file: BSD-3-clause for the package, BSD-2-clause for many
    # of the files compiled in (celt/, include/opus.h).
    (r"opus$", "BSD-3-Clause AND BSD-2-Clause"),
    (r"imgui$", "MIT"),
    (r"glfw3$", "Zlib"),
    (r"nlohmann-json3-dev$", "MIT"),
    (r"libboost.*-dev$", "BSL-1.0"),
    (r"fonts-dejavu-core$", "Bitstream-Vera"),
    (r"fonts-symbola$", "LicenseRef-Symbola"),
    (r"fonts-noto-cjk$", "OFL-1.1"),
    # The C runtime (ZPL, with public-domain parts) and winpthreads (MIT, BSD).
    (r"mingw-w64-(common|.*-dev)$", "ZPL-2.1 AND MIT AND BSD-3-Clause AND LicenseRef-public-domain"),
    (r"g(cc|\+\+)-mingw-w64-.*", "GPL-3.0-or-later WITH GCC-exception-3.1"),
]
# Licences SPDX has no identifier for, quoted from the copyright files.
EXTRACTED = {
    "LicenseRef-Symbola": "Fonts are free for any use; they may be opened, edited, modified, "
                          "regenerated, packaged and redistributed.",
    "LicenseRef-public-domain": "This file has no copyright assigned and is placed in the "
                                "Public Domain.",
}


def licence_of(package):
    for pattern, licence in LICENCES:
        if re.match(pattern, package):
            return licence
    sys.exit(f"third-party-notices: no licence known for {package}: add it to LICENCES")


def title_of(package, description):
    for pattern, title in TITLES:
        if re.match(pattern, package):
            return title
    return description


def parse_map(path):
    """(archive, member) pairs the linker took, archives resolved from the link folder."""
    link_dir = os.path.dirname(os.path.realpath(path))
    text = open(path, encoding="utf-8", errors="replace").read()
    members = set()
    for archive, member in re.findall(r"(\S+\.a)\(([^)\s]+)\)", text):
        members.add((os.path.realpath(os.path.join(link_dir, archive)), member))
    return members


def home_of(path):
    """The folder a CMake target's archive and its CMakeFiles/<target>.dir share."""
    return path.split("/CMakeFiles/")[0] if "/CMakeFiles/" in path else os.path.dirname(path)


def linked_depfiles(build, members):
    """Dependency files of the build's own objects that went into the program. Two
    targets of one folder may compile the same source (imgui and the tests' hooked
    imgui): each that was built counts."""
    objects = {}
    for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
        out = re.search(r" -o (\S+)", entry["command"]).group(1)
        out = os.path.realpath(os.path.join(entry["directory"], out))
        objects.setdefault((home_of(out), os.path.basename(out)), []).append(
            (out + ".d", entry["directory"]))
    return [found for archive, member in members
            for found in objects.get((home_of(archive), member), []) if os.path.isfile(found[0])]


def headers(depfile, directory):
    """Every file the compiler read; paths may be relative to where it ran."""
    text = open(depfile, encoding="utf-8").read().replace("\\\n", " ")
    # The target before the first ": " (Make's colon); a space in a path comes as "\ ".
    paths = re.split(r"(?<!\\)\s+", text.split(": ", 1)[1].strip())
    return {os.path.realpath(os.path.join(directory, p.replace("\\ ", " ").replace("$$", "$")))
            for p in paths if p}


def owners(paths):
    """Debian package of each path; fails on a path no package owns."""
    found = {}
    paths = sorted(paths)
    for i in range(0, len(paths), 200):
        chunk = paths[i:i + 200]
        out = subprocess.run(["dpkg-query", "-S"] + chunk, capture_output=True, text=True).stdout
        for line in out.splitlines():
            package, path = line.split(": ", 1)
            found.setdefault(path, package.split(":")[0].split(",")[0])
    missing = [p for p in paths if p not in found]
    if missing:
        sys.exit("third-party-notices: no Debian package owns " + ", ".join(missing))
    return found


def dpkg_field(package, field):
    return subprocess.run(["dpkg-query", "-W", "-f=${" + field + "}", package],
                          capture_output=True, text=True, check=True).stdout.split("\n")[0]


def spdx_id(kind, name):
    return f"SPDXRef-{kind}-" + re.sub(r"[^A-Za-z0-9.-]", "-", name)


def write_sbom(path, version, stamp, components):
    """components: (package, version, arch, title, purpose); arch "source" for the
    source packages compiled in."""
    epoch, commit = open(stamp).read().split()
    program = spdx_id("Package", "tessaline")
    packages = [{
        "SPDXID": program, "name": "tessaline", "versionInfo": version,
        "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
        "licenseConcluded": "NOASSERTION", "licenseDeclared": "NOASSERTION",
        "copyrightText": "NOASSERTION", "primaryPackagePurpose": "APPLICATION",
        "sourceInfo": f"built from commit {commit}",
        "comment": "tessaline.exe and ffmpeg.exe, 64-bit Windows, as the zip, setup.exe and "
                   "the .msi carry them, with the .msi's check of its presets, "
                   "tessaline-msi.dll; ffmpeg, x264 and opus are built into ffmpeg.exe (from "
                   "the source archive beside the downloads), the MinGW-w64 and GCC runtimes "
                   "into all three, every other package below into tessaline.exe.",
    }]
    relationships = [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                      "relatedSpdxElement": program}]
    used_refs = set()
    for package, package_version, arch, title, purpose in sorted(components):
        licence = licence_of(package)
        used_refs |= set(re.findall(r"LicenseRef-[A-Za-z0-9.-]+", licence))
        ref = spdx_id("Package-deb", package)
        # Package URLs carry a Debian epoch as a qualifier of its own.
        epoch_part, _, upstream = package_version.rpartition(":")
        purl = (f"pkg:deb/debian/{package}@{quote(upstream, safe='')}?arch={arch}"
                + (f"&epoch={epoch_part}" if epoch_part else ""))
        packages.append({
            "SPDXID": ref, "name": package, "versionInfo": package_version,
            "supplier": "Organization: Debian", "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False, "licenseConcluded": licence, "licenseDeclared": licence,
            "copyrightText": "NOASSERTION", "description": title,
            "primaryPackagePurpose": purpose,
            "externalRefs": [{
                "referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                "referenceLocator": purl}],
        })
        relationships.append({"spdxElementId": program, "relationshipType": "CONTAINS",
                              "relatedSpdxElement": ref})
    doc = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"tessaline-{version}",
        "documentNamespace": f"https://spdx.org/spdxdocs/tessaline-{version}-{commit}",
        "creationInfo": {
            "created": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(epoch))),
            "creators": ["Tool: tessaline-third-party-notices"],
        },
        "packages": packages,
        "relationships": relationships,
    }
    if used_refs:
        doc["hasExtractedLicensingInfos"] = [{"licenseId": r, "extractedText": EXTRACTED[r]}
                                             for r in sorted(used_refs)]
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        json.dump(doc, f, indent=2, ensure_ascii=False)
        f.write("\n")


def bundled_ffmpeg(sources, version):
    """The notices' blocks and the bill of materials' components of ffmpeg.exe."""
    archive = f"tessaline-{version}-ffmpeg-source.tar"
    gpl = ("ffmpeg.exe as a whole is under the GNU General Public License, version 2 or "
           "(at your option) any later version: FFmpeg is configured with --enable-gpl "
           "--enable-libx264 --enable-libopus. The licence's full text follows below "
           "(/usr/share/common-licenses/GPL-2). Its complete source (Debian's source "
           "packages ffmpeg, x264 and opus, our patches, the build script and its "
           f"options) is {archive}, published beside the zip and the installer.")
    statements = {"ffmpeg": ["LICENSE.md"], "x264": [], "opus": ["COPYING"]}
    for package, files in statements.items():
        folder = os.path.join(sources, package)
        version_file = folder + ".version"
        if not os.path.isfile(version_file) or not open(version_file).read().strip():
            sys.exit(f"third-party-notices: no {version_file}: run scripts/fetch-sources.sh")
        source_version = open(version_file).read().strip()
        debian = [f for f in sorted(os.listdir(folder + ".files")) if ".debian.tar." in f]
        if len(debian) != 1:
            sys.exit(f"third-party-notices: no Debian tarball in {folder}.files")
        with tarfile.open(os.path.join(folder + ".files", debian[0])) as tar:
            copyright_text = tar.extractfile("debian/copyright").read().decode("utf-8").strip()
        title = title_of(package, package)
        head = [title, f"Debian source package: {package} {source_version}"]
        parts = [textwrap.fill(gpl, 78)] + [open(os.path.join(folder, f), encoding="utf-8").read().strip()
                         for f in files]
        parts.append("Debian's copyright file for the package (debian/copyright):\n\n"
                     + copyright_text)
        yield ((title, head, "\n\n".join(parts)),
               (package, source_version, "source", title,
                "APPLICATION" if package == "ffmpeg" else "LIBRARY"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--map", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--file", action="append", default=[])
    ap.add_argument("--sources")
    ap.add_argument("--ignore", action="append", default=[])
    ap.add_argument("--ffmpeg")
    ap.add_argument("--out", required=True)
    ap.add_argument("--sbom")
    ap.add_argument("--stamp")
    args = ap.parse_args()
    if args.sbom and not args.stamp:
        sys.exit("third-party-notices: --sbom needs --stamp")
    build = os.path.realpath(args.build)
    sources = os.path.realpath(args.sources) + "/" if args.sources else None
    ignore = [os.path.realpath(d) + "/" for d in args.ignore + [build]]

    members = parse_map(args.map)
    used = {archive for archive, _ in members} | {os.path.realpath(f) for f in args.file}
    for depfile, directory in linked_depfiles(build, members):
        used |= headers(depfile, directory)

    source_packages = set()
    system = set()
    for path in used:
        if sources and path.startswith(sources):
            source_packages.add(path[len(sources):].split("/")[0])
        elif not any(path.startswith(d) for d in ignore):
            system.add(path)

    # One entry per copyright text: the GCC packages share one file, the MinGW-w64
    # headers and libraries two equal ones.
    entries = {}
    for package in set(owners(system).values()):
        copyright_file = f"/usr/share/doc/{package}/copyright"
        key = hashlib.sha256(open(copyright_file, "rb").read()).hexdigest()
        entry = entries.setdefault(key, {"packages": set(), "text": copyright_file})
        entry["packages"].add(package)
    for package in source_packages:
        licences = sorted(f for f in os.listdir(sources + package)
                          if re.match(r"(LICENSE|COPYING)", f, re.I))
        if not licences:
            sys.exit(f"third-party-notices: no licence file in {sources}{package}")
        entries[sources + package] = {"source": package, "licences": licences}

    blocks = []
    components = []
    if args.ffmpeg:
        for block, component in bundled_ffmpeg(os.path.realpath(args.ffmpeg), args.version):
            blocks.append(block)
            components.append(component)
    for key, entry in entries.items():
        if "source" in entry:
            package = entry["source"]
            version_file = sources + package + ".version"
            if not os.path.isfile(version_file) or not open(version_file).read().strip():
                sys.exit(f"third-party-notices: no {version_file}: run scripts/fetch-sources.sh")
            source_version = open(version_file).read().strip()
            head = [title_of(package, package), f"Debian source package: {package} {source_version}"]
            text = "\n".join(open(os.path.join(key, f), encoding="utf-8").read().strip()
                             for f in entry["licences"])
            components.append((package, source_version, "source", head[0], "LIBRARY"))
        else:
            packages = sorted(entry["packages"])
            head = [title_of(packages[0], dpkg_field(packages[0], "Description"))]
            head += [f"Debian package: {p} {dpkg_field(p, 'Version')}" for p in packages]
            text = open(entry["text"], encoding="utf-8").read().strip()
            for p in packages:
                components.append((p, dpkg_field(p, "Version"), dpkg_field(p, "Architecture"),
                                   head[0], "OTHER" if p.startswith("fonts-") else "LIBRARY"))
        blocks.append((head[0], head, text))

    # Debian's copyright files refer to the long licences (GPL-3 for the GCC runtime
    # with its exception, ...) by path; a Windows PC has no such path, so they follow.
    common = "/usr/share/common-licenses/"
    referred = {}
    for _, _, text in blocks:
        for name in re.findall(re.escape(common) + r"([A-Za-z0-9+_.-]*[A-Za-z0-9+_-])", text):
            if os.path.isfile(common + name):
                referred.setdefault(os.path.realpath(common + name), set()).add(name)
    appendix = []
    for path, names in sorted(referred.items()):
        # GPL-3 before its alias GPL.
        names = sorted(names, key=lambda n: (-len(n), n))
        title = f"Licence text {common}{names[0]}" + "".join(f" (also {common}{n})" for n in names[1:])
        appendix.append((title, open(path, encoding="utf-8").read().strip()))

    rule = "=" * 78
    out = [f"Tessaline {args.version}: third-party notices", "",
           "tessaline.exe contains the software and fonts listed below, each followed by",
           "its copyright and licence text. Texts are those of the Debian packages the",
           "program was built from."]
    if args.ffmpeg:
        out += ["ffmpeg.exe, a program of its own that Tessaline starts, contains FFmpeg,",
                "x264 and libopus, and the MinGW-w64 and GCC runtimes listed for",
                "tessaline.exe."]
    out += ["", "Contents:"]
    blocks.sort(key=lambda b: b[0].lower())
    out += [f"  {i + 1}. {b[0]}" for i, b in enumerate(blocks)]
    out += ["", "Licence texts referred to by the entries above:"]
    out += [f"  {title}" for title, _ in appendix]
    for i, (_, head, text) in enumerate(blocks):
        out += ["", rule, f"{i + 1}. {head[0]}"] + head[1:] + [rule, "", text]
    for title, text in appendix:
        out += ["", rule, title, rule, "", text]
    # CRLF: presenters open it in Notepad.
    with open(args.out, "w", encoding="utf-8", newline="\r\n") as f:
        f.write("\n".join(out) + "\n")
    if args.sbom:
        write_sbom(args.sbom, args.version, args.stamp, components)


if __name__ == "__main__":
    main()
