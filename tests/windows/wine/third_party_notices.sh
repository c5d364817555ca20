#!/usr/bin/env bash
# THIRD-PARTY-NOTICES.txt, as shipped in the zip and the installer, has an entry with
# licence text for everything in tessaline.exe, and for FFmpeg, x264 and libopus in
# ffmpeg.exe (with the whole GPL-2.0). What is in it is found here on its
# own: the archives in the linker's map, the host header libraries our sources
# include, the Debian source packages compiled in, and the fonts of cmake/fonts.cmake.
# The bill of materials (SPDX 2.3) names the same packages as the notices, each
# with the exact version installed (source packages: of the upstream version their
# headers declare; ffmpeg, x264 and opus: the Debian version built) and a licence, and
# carries the commit's time and hash.
set -euo pipefail
: "${BUILD_DIR:?}" "${SOURCE_DIR:?}" "${TESSALINE_VERSION:?}"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
notices="$BUILD_DIR/package/THIRD-PARTY-NOTICES.txt"
[ -s "$notices" ] || fail "no $notices"
/usr/bin/python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))' \
  "$BUILD_DIR/dist/tessaline-$TESSALINE_VERSION-windows-x64.zip" THIRD-PARTY-NOTICES.txt |
  cmp - "$notices" || fail "the zip holds other notices"
grep -q "^Tessaline $TESSALINE_VERSION: " "$notices" || fail "no version in the title"

owner() { dpkg-query -S "$(realpath "$1")" | head -n 1 | cut -d: -f1; }
need=()
# Static libraries the linker took members from, outside our build.
map="$BUILD_DIR/src/tessaline.map"
[ -s "$map" ] || fail "no linker map $map"
mapfile -t archives < <(grep -oE '[^ ()]+\.a\(' "$map" | tr -d '(' | sort -u)
for a in "${archives[@]}"; do
  path=$(cd "$BUILD_DIR/src" && realpath "$a")
  case "$path" in "$BUILD_DIR"/*) continue ;; esac
  need+=("Debian package: $(owner "$path") ")
done
# Header libraries our sources include from the host (Boost, nlohmann/json).
mapfile -t includes < <(grep -rhoE '#include <[^>]+>' "$SOURCE_DIR/src" | sed 's/#include <\(.*\)>/\1/' | sort -u)
for inc in "${includes[@]}"; do
  [ -e "$BUILD_DIR/host-headers/include/$inc" ] || continue
  need+=("Debian package: $(owner "$BUILD_DIR/host-headers/include/$inc") ")
done
# Debian source packages compiled into the program (imgui, glfw3).
mapfile -t sources < <(grep -oE '_deps/src/[^/]+/' "$BUILD_DIR/compile_commands.json" | cut -d/ -f3 | sort -u)
[ "${#sources[@]}" -ge 2 ] || fail "expected the ImGui and GLFW sources in the build: ${sources[*]}"
for s in "${sources[@]}"; do need+=("Debian source package: $s"); done
# Every font file the build subsets and embeds.
mapfile -t fonts < <(grep -oE '^set\([A-Z_]+ /usr/share/fonts/[^)]+\)' "$SOURCE_DIR/cmake/fonts.cmake" |
  sed 's/^set([A-Z_]* \(.*\))$/\1/')
[ "${#fonts[@]}" -ge 3 ] || fail "expected the three font files of cmake/fonts.cmake: ${fonts[*]}"
for f in "${fonts[@]}"; do need+=("Debian package: $(owner "$f") "); done

missing=0
while read -r line; do
  grep -qF "$line" "$notices" || { echo "missing entry: $line" >&2; missing=1; }
done < <(printf '%s\n' "${need[@]}" | sort -u)
[ "$missing" = 0 ] || fail "notices lack an entry for something in tessaline.exe"
printf '%s\n' "${need[@]}" | sort -u

# Each entry by its readable name, with the licence text that makes it shippable.
while IFS='|' read -r name text; do
  grep -qF "$name" "$notices" || fail "no entry named $name"
  grep -qF "$text" "$notices" || fail "$name: licence text \"$text\" missing"
done <<'TABLE'
Dear ImGui|Permission is hereby granted, free of charge
GLFW|This software is provided 'as-is', without any express or implied
nlohmann/json|Permission is hereby granted, free of charge
Boost|Boost Software License - Version 1.0
DejaVu|Bitstream Vera
Symbola|Fonts are free for any use
Noto Sans CJK|SIL OPEN FONT LICENSE
MinGW-w64 runtime and winpthreads|mingw-w64-libraries/winpthreads
libstdc++ and libgcc|GCC RUNTIME LIBRARY EXCEPTION
libstdc++ and libgcc|GNU GENERAL PUBLIC LICENSE
FFmpeg (ffmpeg.exe)|GNU General Public License, version 2 or
FFmpeg (ffmpeg.exe)|Most files in FFmpeg are under the GNU Lesser General Public License
x264|Copyright: 2003-2022 x264 project
libopus|Opus is subject to the royalty-free patent licenses
libopus|Upstream-Name: opus
TABLE
# ffmpeg.exe's sources by the exact Debian version it was built from, and the whole
# GPL-2.0 it is under.
for pkg in ffmpeg x264 opus; do
  line="Debian source package: $pkg $(cat "$SOURCE_DIR/build/_deps/src/$pkg.version")"
  grep -qxF "$line"$'\r' "$notices" || fail "no line: $line"
done
grep -q '^Licence text /usr/share/common-licenses/GPL-2'$'\r''$' "$notices" || fail "no GPL-2 text"
grep -q 'Version 2, June 1991' "$notices" || fail "the GPL-2 text is not the whole text"
# Windows has no /usr/share/common-licenses: every text referred to there is included.
while read -r ref; do
  grep '^Licence text ' "$notices" | grep -qE "(text |also )$ref(\)| |$(printf '\r')?\$)" ||
    fail "refers to $ref without its text"
done < <(grep -oE '/usr/share/common-licenses/[A-Za-z0-9+_.-]*[A-Za-z0-9+_-]' "$notices" | sort -u |
  while read -r r; do [ -f "$r" ] && echo "$r"; done)

sbom="$BUILD_DIR/dist/tessaline-$TESSALINE_VERSION-sbom.spdx.json"
[ -s "$sbom" ] || fail "no $sbom"
# name|version: Debian's for installed packages, upstream's from the headers for sources.
for line in $(printf '%s\n' "${need[@]}" | sort -u | tr ' ' '|'); do
  case "$line" in
    Debian\|source*) name=${line##*|} ;;
    *) name=$(echo "$line" | cut -d'|' -f3) ;;
  esac
  case "$line" in
    Debian\|source*)
      case "$name" in
        imgui) v=$(sed -n 's/^#define IMGUI_VERSION  *"\(.*\)"/\1/p' "$SOURCE_DIR/build/_deps/src/imgui/imgui.h") ;;
        glfw3) v=$(awk '/#define GLFW_VERSION_(MAJOR|MINOR|REVISION) / { printf "%s%s", sep, $3; sep = "." }' \
          "$SOURCE_DIR/build/_deps/src/glfw3/include/GLFW/glfw3.h") ;;
        *) fail "no upstream version known for the source package $name" ;;
      esac
      echo "$name|source|$v" ;;
    *) echo "$name|deb|$(dpkg-query -W -f='${Version}' "$name")" ;;
  esac
done >"$BUILD_DIR/sbom-expected.txt"
commit=$(git -C "$SOURCE_DIR" log -1 --format='%ct %H')
/usr/bin/python3 - "$sbom" "$notices" "$BUILD_DIR/sbom-expected.txt" "$commit" "$SOURCE_DIR" <<'PY' || fail "bill of materials"
import json, re, sys, time
sbom, notices, expected, commit, source_dir = sys.argv[1:]
epoch, rev = commit.split()
doc = json.load(open(sbom))
assert doc["spdxVersion"] == "SPDX-2.3" and doc["dataLicense"] == "CC0-1.0", "not SPDX 2.3"
assert doc["creationInfo"]["created"] == time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(epoch))), \
    "created is not the commit's time: " + doc["creationInfo"]["created"]
assert rev in doc["documentNamespace"], "namespace does not name the commit: " + doc["documentNamespace"]
packages = {p["name"]: p for p in doc["packages"]}
ids = {p["SPDXID"] for p in doc["packages"]}
assert len(ids) == len(doc["packages"]), "SPDXID used twice"
program = packages.pop("tessaline")
contained = {r["relatedSpdxElement"] for r in doc["relationships"]
             if r["spdxElementId"] == program["SPDXID"] and r["relationshipType"] == "CONTAINS"}
assert any(r["relationshipType"] == "DESCRIBES" and r["relatedSpdxElement"] == program["SPDXID"]
           for r in doc["relationships"]), "the document does not describe tessaline"
# The same packages, at the same versions, as the notices.
text = open(notices, encoding="utf-8").read()
listed = dict(re.findall(r"^Debian (?:source )?package: (\S+) (\S+)\r?$", text, re.M))
assert listed == {n: p["versionInfo"] for n, p in packages.items()}, \
    f"notices {sorted(listed.items())} vs bill of materials " \
    f"{sorted((n, p['versionInfo']) for n, p in packages.items())}"
defined = {e["licenseId"] for e in doc.get("hasExtractedLicensingInfos", [])}
for name, p in packages.items():
    assert p["SPDXID"] in contained, f"{name}: not contained in tessaline"
    licence = p["licenseDeclared"]
    assert licence not in ("", "NOASSERTION", "NONE"), f"{name}: no licence"
    assert re.fullmatch(r"[A-Za-z0-9.+-]+( (AND|OR|WITH) [A-Za-z0-9.+-]+)*", licence), f"{name}: {licence}"
    for ref in re.findall(r"LicenseRef-[A-Za-z0-9.-]+", licence):
        assert ref in defined, f"{name}: {ref} has no text"
    purl = p["externalRefs"][0]["referenceLocator"]
    assert purl.startswith(f"pkg:deb/debian/{name}@"), f"{name}: {purl}"
# Everything found in tessaline.exe, at the version installed.
for line in open(expected):
    name, kind, version = line.strip().split("|")
    assert name in packages, f"{name} is in tessaline.exe but not in the bill of materials"
    got = packages[name]["versionInfo"]
    if kind == "deb":
        assert got == version, f"{name}: {got}, installed {version}"
    else:
        assert got.split(":")[-1].startswith(version), f"{name}: {got}, its headers say {version}"
# ffmpeg.exe's three source packages, at the versions it was built from, under the
# licences of their Debian copyright files.
for name, licence in (("ffmpeg", "GPL-2.0-or-later"), ("x264", "GPL-2.0-or-later"),
                      ("opus", "BSD-3-Clause AND BSD-2-Clause")):
    assert name in packages, f"{name} is in ffmpeg.exe but not in the bill of materials"
    p = packages[name]
    want = open(f"{source_dir}/build/_deps/src/{name}.version").read().strip()
    assert p["versionInfo"] == want, f"{name}: {p['versionInfo']}, built from {want}"
    assert p["licenseDeclared"] == licence, f"{name}: {p['licenseDeclared']}"
    assert "arch=source" in p["externalRefs"][0]["referenceLocator"], f"{name}: not the source package"
print(f"bill of materials: {len(packages)} packages, as in the notices")
PY
echo "third-party notices: ok"
