#!/usr/bin/env bash
# The release's checksums and signatures. SHA256SUMS lists the zip, the installer, the
# machine-wide package and the source archive of ffmpeg.exe as sha256sum -c reads it.
# Without a key the packing says so in one line and signs nothing. With a throwaway
# self-signed certificate, tessaline.exe (in the zip and as installed), ffmpeg.exe,
# the uninstaller, setup.exe, the .msi and its tessaline-msi.dll carry Authenticode
# signatures that osslsigncode accepts against that certificate and rejects once one
# byte changed; the signed installers still install, the .msi the signed program.
set -euo pipefail
source "$SOURCE_DIR/tests/windows/lib/package.sh"
make_workdir
install_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessaline'
cleanup() {
  [ ! -f "$work/dist/${msi_name:-}" ] || wine msiexec /x "$work/dist/$msi_name" /qn >/dev/null 2>&1 || true
  wine reg delete "$install_key" /f >/dev/null 2>&1 || true
  rm -f "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tessaline.lnk"
  common_cleanup
}
trap cleanup EXIT
zip_name=$(basename "$dist_zip")
setup_name=$(basename "$dist_setup")
msi_name=$(basename "$dist_msi")
verify() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.txt" 2>&1; }

# Checksums of the build's release.
(cd "$BUILD_DIR/dist" && sha256sum -c --strict SHA256SUMS) || fail "SHA256SUMS does not check"
source_name="tessaline-$TESSALINE_VERSION-ffmpeg-source.tar"
[ "$(awk '{ print $2 }' "$BUILD_DIR/dist/SHA256SUMS")" = "$zip_name"$'\n'"$setup_name"$'\n'"$msi_name"$'\n'"$source_name" ] ||
  fail "SHA256SUMS lists other files: $(cat "$BUILD_DIR/dist/SHA256SUMS")"

# Unsigned: one line says so, and nothing carries a signature.
cp -r "$BUILD_DIR/package" "$work/unsigned"
env -u TESSALINE_SIGN_CERT -u TESSALINE_SIGN_KEY \
  "$SOURCE_DIR/scripts/pack-release.sh" "$work/unsigned" "$work/unsigned-dist" "$TESSALINE_VERSION" 0 \
  >"$work/out.txt"
{ [ "$(wc -l <"$work/out.txt")" = 1 ] && grep -q '^unsigned: ' "$work/out.txt"; } ||
  fail "an unsigned packing says: $(cat "$work/out.txt")"
for f in "$dist_setup" "$dist_msi" "$BUILD_DIR/package/tessaline.exe" "$BUILD_DIR/package/ffmpeg.exe" \
  "$BUILD_DIR/package/tessaline-msi.dll"; do
  ! osslsigncode verify -in "$f" >/dev/null 2>&1 || fail "$f is signed in an unsigned build"
done

# A certificate of this run only.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tessaline test signing" \
  -addext extendedKeyUsage=codeSigning -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
cp -r "$BUILD_DIR/package" "$work/files"
TESSALINE_SIGN_CERT="$work/cert.pem" TESSALINE_SIGN_KEY="$work/key.pem" \
  "$SOURCE_DIR/scripts/pack-release.sh" "$work/files" "$work/dist" "$TESSALINE_VERSION" 0 >"$work/out.txt"
grep -q '^signed with ' "$work/out.txt" || fail "signed packing says: $(cat "$work/out.txt")"
(cd "$work/dist" && sha256sum -c --strict SHA256SUMS) || fail "SHA256SUMS of the signed release"

# Each signed file, as presenters get it.
mkdir "$work/check"
/usr/bin/python3 -c 'import sys, zipfile; [zipfile.ZipFile(sys.argv[1]).extract(f, sys.argv[2]) for f in ("tessaline.exe", "ffmpeg.exe")]' \
  "$work/dist/$zip_name" "$work/check" || fail "no tessaline.exe or ffmpeg.exe in the signed zip"
install_win=$(winepath -w "$work/installed" 2>/dev/null)
wine "$work/dist/$setup_name" /S "/D=$install_win" || fail "the signed installer exited with $?"
cmp "$work/installed/tessaline.exe" "$work/check/tessaline.exe" || fail "installed program differs from the zip's"
# The .msi, per machine, in this prefix only while it is checked.
wine msiexec /i "$work/dist/$msi_name" /qn || fail "the signed .msi exited with $?"
msi_installed="$(wine cmd /c echo %ProgramFiles% 2>/dev/null | tr -d '\r')\Tessaline\tessaline.exe"
cmp "$(winepath -u "$msi_installed" 2>/dev/null)" "$work/check/tessaline.exe" ||
  fail "the .msi installed another program than the zip's"
wine msiexec /x "$work/dist/$msi_name" /qn || fail "removing the signed .msi exited with $?"
while IFS='|' read -r label file; do
  verify "$file" || fail "$label: signature not accepted: $(cat "$work/verify.txt")"
  grep -q '^Message digest algorithm *: SHA256' "$work/verify.txt" || fail "$label: not a SHA-256 digest: $(cat "$work/verify.txt")"
  # One byte changed in the middle of what the signature covers.
  cp "$file" "$work/changed.exe"
  offset=$(($(stat -c %s "$file") / 2))
  byte=$(od -An -tu1 -j "$offset" -N1 "$file" | tr -d ' ')
  printf "\\$(printf '%03o' $(((byte + 1) % 256)))" |
    dd of="$work/changed.exe" bs=1 seek="$offset" conv=notrunc status=none
  ! cmp -s "$file" "$work/changed.exe" || fail "$label: the byte was not changed"
  ! verify "$work/changed.exe" || fail "$label: a changed file passes: $(cat "$work/verify.txt")"
  echo "$label: signed; one byte changed at $offset is rejected"
done <<TABLE
tessaline.exe in the zip|$work/check/tessaline.exe
ffmpeg.exe in the zip|$work/check/ffmpeg.exe
uninstall.exe|$work/installed/uninstall.exe
setup.exe|$work/dist/$setup_name
tessaline-msi.dll|$work/files/tessaline-msi.dll
the .msi|$work/dist/$msi_name
TABLE
echo "package signing: ok"
