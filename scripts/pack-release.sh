#!/usr/bin/env bash
# Makes the presenters' downloads from the folder of files they contain:
#   pack-release.sh FILES DIST VERSION EPOCH
# FILES holds tessaline.exe, README.txt and THIRD-PARTY-NOTICES.txt; DIST receives
# tessaline-VERSION-windows-x64.zip, tessaline-VERSION-setup.exe and SHA256SUMS.
# EPOCH (seconds, from the commit) is the only time written into them, so two builds
# of one commit give the same bytes.
#
# With TESSALINE_SIGN_CERT and TESSALINE_SIGN_KEY naming a PEM certificate (chain)
# and its unencrypted key, tessaline.exe (in FILES, before it is packed), the
# uninstaller and setup.exe are signed (Authenticode, SHA-256, no time-stamp server).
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
zip="tessaline-$version-windows-x64.zip"
setup="tessaline-$version-setup.exe"

nsis_sign=()
if signing; then
  for f in "$TESSALINE_SIGN_CERT" "$TESSALINE_SIGN_KEY"; do
    [ -r "$f" ] || { echo "pack-release: cannot read $f" >&2; exit 1; }
  done
  sign "$files/tessaline.exe"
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
    for name in sorted(["tessaline.exe", "README.txt", "THIRD-PARTY-NOTICES.txt"]):
        info = zipfile.ZipInfo(name, stamp)
        info.create_system = 3
        info.external_attr = 0o100644 << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        with open(os.path.join(folder, name), "rb") as f:
            z.writestr(info, f.read(), compresslevel=9)
PY

makensis -V2 -INPUTCHARSET UTF8 "-DVERSION=$version" "-DVERSION_QUAD=$version.0" \
  "-DFILES=$files" "-DOUT=$dist/$setup" "-DICON=$root/res/tessaline.ico" "${nsis_sign[@]}" \
  "$root/res/installer.nsi" >/dev/null

(cd "$dist" && sha256sum "$zip" "$setup" >SHA256SUMS)
if signing; then
  echo "signed with $TESSALINE_SIGN_CERT"
else
  echo "unsigned: set TESSALINE_SIGN_CERT and TESSALINE_SIGN_KEY to sign"
fi
