#!/usr/bin/env bash
# Makes the presenters' downloads from the folder of files they contain:
#   pack-release.sh FILES DIST VERSION EPOCH [FFMPEG_SOURCE]
# FILES holds tessaline.exe, ffmpeg.exe, config.json (the zip's), README.txt,
# THIRD-PARTY-NOTICES.txt, tessaline-setup-check.exe (the installer's check of its
# presets, run from its temporary folder, in no download) and tessaline-msi.dll (the
# machine-wide package's check); DIST receives tessaline-VERSION-windows-x64.zip,
# tessaline-VERSION-setup.exe, tessaline-VERSION-x64.msi (scripts/pack-msi.sh) and
# SHA256SUMS, and with FFMPEG_SOURCE (the folder scripts/build-ffmpeg.sh fills)
# tessaline-VERSION-ffmpeg-source.tar, which SHA256SUMS then lists too. EPOCH
# (seconds, from the commit) is the only time written into them, and
# TESSALINE_COMMIT (the commit's hash) goes into the package's codes, so two builds
# of one commit give the same bytes.
#
# With TESSALINE_SIGN_CERT and TESSALINE_SIGN_KEY naming a PEM certificate (chain)
# and its unencrypted key, tessaline.exe, ffmpeg.exe and the installers' checks (in
# FILES, before they are packed), the uninstaller, setup.exe and the .msi are signed
# (Authenticode, SHA-256, no time-stamp server).
#   pack-release.sh --sign FILE   signs FILE in place (makensis calls it)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

signing() { [ -n "${TESSALINE_SIGN_CERT:-}" ] && [ -n "${TESSALINE_SIGN_KEY:-}" ]; }

sign() {
  osslsigncode sign -certs "$TESSALINE_SIGN_CERT" -key "$TESSALINE_SIGN_KEY" -h sha256 \
    -n Tessaline -in "$1" -out "$1.signed" >/dev/null
  mv "$1.signed" "$1"
}

if [ "${1:-}" = --sign ]; then
  sign "$2"
  exit 0
fi

files=$(cd "$1" && pwd)
mkdir -p "$2"
dist=$(cd "$2" && pwd)
version=$3
epoch=$4
ffmpeg_source=${5:-}
zip="tessaline-$version-windows-x64.zip"
setup="tessaline-$version-setup.exe"
msi="tessaline-$version-x64.msi"
source_tar="tessaline-$version-ffmpeg-source.tar"

nsis_sign=()
if signing; then
  for f in "$TESSALINE_SIGN_CERT" "$TESSALINE_SIGN_KEY"; do
    [ -r "$f" ] || { echo "pack-release: cannot read $f" >&2; exit 1; }
  done
  sign "$files/tessaline.exe"
  sign "$files/ffmpeg.exe"
  sign "$files/tessaline-setup-check.exe"
  sign "$files/tessaline-msi.dll"
  nsis_sign=("-DSIGN=$root/scripts/pack-release.sh")
fi

# Sorted entries, one fixed time and mode, no extra fields: only the files' bytes vary.
rm -f "$dist/$zip"
/usr/bin/python3 - "$dist/$zip" "$files" "$epoch" <<'PY'
import os, sys, time, zipfile
out, folder, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
# Zip times are local DOS times from 1980 on; UTC stands for the commit's.
stamp = time.gmtime(max(epoch, 315532800))[:6]
with zipfile.ZipFile(out, "w") as z:
    for name in sorted(["tessaline.exe", "ffmpeg.exe", "config.json", "README.txt",
                        "THIRD-PARTY-NOTICES.txt"]):
        info = zipfile.ZipInfo(name, stamp)
        info.create_system = 3
        info.external_attr = 0o100644 << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        with open(os.path.join(folder, name), "rb") as f:
            z.writestr(info, f.read(), compresslevel=9)
PY

# The installer writes the zip's server and stream name, the program's defaults.
defaults=$(/usr/bin/python3 -c 'import json, sys; c = json.load(open(sys.argv[1], encoding="utf-8"))
print(c["server_ip"]); print(c["stream_path"])' "$files/config.json")
makensis -V2 -INPUTCHARSET UTF8 "-DVERSION=$version" "-DVERSION_QUAD=$version.0" \
  "-DFILES=$files" "-DOUT=$dist/$setup" "-DICON=$root/res/tessaline.ico" "${nsis_sign[@]}" \
  "-DDEFAULT_SERVER=$(sed -n 1p <<<"$defaults")" "-DDEFAULT_STREAM=$(sed -n 2p <<<"$defaults")" \
  "-DPRESET_CHECK=$files/tessaline-setup-check.exe" \
  "$root/res/installer.nsi" >/dev/null

rm -f "$dist/$msi"
"$root/scripts/pack-msi.sh" "$files" "$dist/$msi" "$version" "$epoch" "${TESSALINE_COMMIT:-unknown}"
if signing; then sign "$dist/$msi"; fi

sums=("$zip" "$setup" "$msi")
if [ -n "$ffmpeg_source" ]; then
  # One folder, sorted, one time, owner and mode: only the files' bytes vary.
  rm -f "$dist/$source_tar"
  tar --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner --format=gnu \
    --mode='u=rwX,go=rX' --transform="s,^\.,tessaline-$version-ffmpeg-source," \
    -C "$ffmpeg_source" -cf "$dist/$source_tar" .
  sums+=("$source_tar")
fi
(cd "$dist" && sha256sum "${sums[@]}" >SHA256SUMS)
if signing; then
  echo "signed with $TESSALINE_SIGN_CERT"
else
  echo "unsigned: set TESSALINE_SIGN_CERT and TESSALINE_SIGN_KEY to sign"
fi
