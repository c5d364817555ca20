#!/usr/bin/python3
"""Reads what Windows would read from our shipped files, without Windows.

  inspect_files.py lnk FILE.lnk      target=..., workdir=..., arguments=...
  inspect_files.py version FILE.exe  the fixed file version, then Key=Value per string
"""
import struct
import sys


def lnk(path):
    data = open(path, "rb").read()
    assert struct.unpack_from("<I", data, 0)[0] == 0x4C, "not a shell link"
    flags = struct.unpack_from("<I", data, 0x14)[0]
    pos = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    target = ""
    if flags & 0x2:  # HasLinkInfo
        size, header, info_flags, _, base_off = struct.unpack_from("<IIIII", data, pos)
        if info_flags & 0x1:  # VolumeIDAndLocalBasePath
            if header >= 0x24:
                off = struct.unpack_from("<I", data, pos + 0x1C)[0]
                end = data.index(b"\0\0", pos + off)
                end += (end - pos - off) % 2
                target = data[pos + off:end].decode("utf-16-le")
            else:
                end = data.index(b"\0", pos + base_off)
                target = data[pos + base_off:end].decode("mbcs" if sys.platform == "win32" else "latin-1")
        pos += size
    unicode = bool(flags & 0x80)
    strings = {}
    for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "workdir"), (0x20, "arguments"),
                      (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, pos)[0]
            width = 2 if unicode else 1
            raw = data[pos + 2:pos + 2 + count * width]
            # Wine counts the terminating NUL, Windows does not.
            strings[name] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
            pos += 2 + count * width
    print(f"target={target}")
    for key in ("workdir", "arguments", "relative"):
        print(f"{key}={strings.get(key, '')}")


def version(path):
    data = open(path, "rb").read()
    # VS_FIXEDFILEINFO follows its signature; the strings are UTF-16 Key\0...Value\0 pairs.
    fixed = data.index(struct.pack("<I", 0xFEEF04BD))
    ms, ls = struct.unpack_from("<II", data, fixed + 8)
    print(f"fixed={ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}")
    table = data.index("StringFileInfo".encode("utf-16-le"))
    end = data.index("VarFileInfo".encode("utf-16-le"), table)
    block = data[table:end]
    for key in ("ProductName", "FileDescription", "FileVersion", "ProductVersion",
                "LegalCopyright"):
        at = block.find((key + "\0").encode("utf-16-le"))
        if at < 0:
            continue
        at += 2 * (len(key) + 1)
        while block[at:at + 2] == b"\0\0":
            at += 2
        stop = block.index(b"\0\0", at)
        stop += (stop - at) % 2
        print(f"{key}={block[at:stop].decode('utf-16-le')}")


if __name__ == "__main__":
    {"lnk": lnk, "version": version}[sys.argv[1]](sys.argv[2])
