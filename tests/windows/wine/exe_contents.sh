#!/usr/bin/env bash
# What ships: the stripped tessaline.exe under 1.5 MiB, windowed subsystem, only
# KnownDLLs imported, the icon IDI_ICON1 (one 32 x 27 image, 32-bit) and the
# manifest (asInvoker; Vista, 7, 8, 8.1, 10), the version, and no GLFW_ICON resource.
set -euo pipefail
: "${TESSALINE_EXE:?}" "${SOURCE_DIR:?}"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
source "$SOURCE_DIR/tests/windows/lib/known_dlls.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
x86_64-w64-mingw32-strip -o "$work/tessaline.exe" "$TESSALINE_EXE"
size=$(stat -c %s "$work/tessaline.exe")
echo "stripped size: $size bytes"
[ "$size" -lt $((3 * 512 * 1024)) ] || fail "over budget: $size bytes"

headers=$(x86_64-w64-mingw32-objdump -p "$work/tessaline.exe")
grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || fail "not a windowed program"
dlls=$(awk '/DLL Name:/ { print toupper($3) }' <<<"$headers" | sort | tr '\n' ' ')
echo "imports: $dlls"
# shellcheck disable=SC2086 # one DLL a word
only_known_dlls imports $dlls

/usr/bin/python3 - "$work/tessaline.exe" <<'PY' || fail "resources"
import struct, sys, re
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
sections = struct.unpack_from("<H", data, pe + 6)[0]
opt = pe + 24
rsrc_rva = struct.unpack_from("<I", data, opt + 112 + 2 * 8)[0]
table = opt + struct.unpack_from("<H", data, pe + 20)[0]
for i in range(sections):
    name, vsize, va, rsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
    if va <= rsrc_rva < va + vsize:
        base = raw + rsrc_rva - va
        delta = va - raw
def entries(offset):
    named, ids = struct.unpack_from("<HH", data, base + offset + 12)
    for i in range(named + ids):
        key, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
        if key & 0x80000000:
            n = struct.unpack_from("<H", data, base + (key & 0x7FFFFFFF))[0]
            key = data[base + (key & 0x7FFFFFFF) + 2: base + (key & 0x7FFFFFFF) + 2 + 2 * n].decode("utf-16-le")
        yield key, target
def leaves(target):
    if target & 0x80000000:
        for _, t in entries(target & 0x7FFFFFFF):
            yield from leaves(t)
    else:
        rva, size = struct.unpack_from("<II", data, base + target)
        yield data[rva - delta: rva - delta + size]
types = {k: t & 0x7FFFFFFF for k, t in entries(0)}
names = {k: [n for n, _ in entries(t)] for k, t in types.items()}
print("resources:", names)
assert set(types) == {3, 14, 16, 24}, "only icon, icon group, version and manifest"
assert names[14] == [101], "IDI_ICON1 is 101"
assert all(n != "GLFW_ICON" for ns in names.values() for n in ns)
icons = [d for _, t in entries(types[3]) for d in leaves(t)]
assert len(icons) == 1, "one image"
w, h2, planes, bits = struct.unpack_from("<iiHH", icons[0], 4)
assert (w, h2 // 2, bits) == (32, 27, 32), (w, h2, bits)
manifest = b"".join(d for _, t in entries(types[24]) for d in leaves(t)).decode()
assert 'level="asInvoker"' in manifest
ids = re.findall(r'supportedOS Id="\{([^}]*)\}"', manifest)
assert ids == ["e2011457-1546-43c5-a5fe-008deee3d3f0", "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
               "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "1f676c76-80e1-4239-95bb-83d0f6d0da78",
               "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"], ids
PY
echo "exe contents: ok"
