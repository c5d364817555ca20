#!/usr/bin/env bash
# The installers' checks of their presets, as the installers take them.
# tessaline-msi.dll: a 64-bit DLL exporting CheckPresets and the publishing
# password's StorePassword and ForgetPassword alone, importing only KnownDLLs and
# msi.dll. tessaline-setup-check.exe: windowed (no console flashes up under the
# installer), only KnownDLLs; exit status 0 for values it takes, 2 with the reason
# in the file named (UTF-16LE, no byte-order mark, as the installer reads it) for
# one it refuses, 1 for a command line it does not know. With --password it takes
# the password from its environment, and with --store=FILE saves it there
# encrypted, no plain text in the file.
set -euo pipefail
: "${MSI_DLL:?}" "${SETUP_CHECK_EXE:?}" "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/windows/lib/wine_app.sh"
source "$SOURCE_DIR/tests/windows/lib/known_dlls.sh"
make_workdir

headers=$(x86_64-w64-mingw32-objdump -p "$MSI_DLL")
grep -q '^architecture: i386:x86-64' < <(x86_64-w64-mingw32-objdump -f "$MSI_DLL") ||
  fail "tessaline-msi.dll is not 64-bit"
grep -A12 '^Characteristics' <<<"$headers" | grep -qx $'\tDLL' || fail "tessaline-msi.dll is no DLL"
exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /\[/ { print $NF } on && !/\[/ { on = 0 }' \
  <<<"$headers" | tr '\n' ' ')
[ "$exports" = "CheckPresets ForgetPassword StorePassword " ] || fail "tessaline-msi.dll exports: $exports"
dlls=$(awk '/DLL Name:/ { print toupper($3) }' <<<"$headers" | grep -vx MSI.DLL | sort | tr '\n' ' ')
# shellcheck disable=SC2086 # one DLL a word
only_known_dlls "tessaline-msi.dll imports" $dlls
echo "tessaline-msi.dll: exports $exports, imports MSI.DLL $dlls"

headers=$(x86_64-w64-mingw32-objdump -p "$SETUP_CHECK_EXE")
grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || fail "tessaline-setup-check.exe is not windowed"
dlls=$(awk '/DLL Name:/ { print toupper($3) }' <<<"$headers" | sort | tr '\n' ' ')
# shellcheck disable=SC2086 # one DLL a word
only_known_dlls "tessaline-setup-check.exe imports" $dlls

reason="$work/reason.txt"
check() {
  rm -f "$reason"
  status=0
  wine "$SETUP_CHECK_EXE" "$(win_path "$reason")" "$@" 2>/dev/null || status=$?
}
check --server=10.0.0.5 --stream=floor2/room-3
[ "$status" = 0 ] && [ ! -e "$reason" ] || fail "good values: status $status"
check
[ "$status" = 0 ] || fail "no values: status $status"
check --server=10.0.0.5 "--stream=room 3"
[ "$status" = 2 ] || fail "--stream='room 3': status $status"
text=$(iconv -f UTF-16LE -t UTF-8 "$reason")
[[ $text == "推流路径（STREAM）“room 3”无效：不能含有空格"* ]] || fail "the reason: $(od -c "$reason" | head)"
check --server=
[ "$status" = 2 ] && [ "$(iconv -f UTF-16LE -t UTF-8 "$reason")" = "服务器地址（SERVER）不能为空。" ] ||
  fail "--server=: status $status, $(od -c "$reason" | head)"
check --sound=0 --server=10.0.0.5
[ "$status" = 0 ] && [ ! -e "$reason" ] || fail "--sound=0: status $status"
check --sound=on
[ "$status" = 2 ] && [[ "$(iconv -f UTF-16LE -t UTF-8 "$reason")" == "推送电脑声音（SOUND）“on”无效"* ]] ||
  fail "--sound=on: status $status, $(od -c "$reason" | head)"
check --port=1
[ "$status" = 1 ] && [ ! -e "$reason" ] || fail "--port=1: status $status"
check --user=a:b
[ "$status" = 2 ] && [ "$(iconv -f UTF-16LE -t UTF-8 "$reason")" = "推流用户名（PUBLISH_USER）不能含有“:”。" ] ||
  fail "--user=a:b: status $status, $(od -c "$reason" | head)"
TESSALINE_PUBLISH_PASSWORD=$(printf '中%.0s' $(seq 14)) check --user=u --password
[ "$status" = 2 ] && [[ "$(iconv -f UTF-16LE -t UTF-8 "$reason")" == *"编码后共 128 字节"* ]] ||
  fail "a pair too long: status $status, $(iconv -f UTF-16LE -t UTF-8 "$reason")"
secret='p@ss:w/rd%#? 中'
TESSALINE_PUBLISH_PASSWORD=$secret check --user=u --password "--store=$(win_path "$work/publish-password")"
[ "$status" = 0 ] && [ -s "$work/publish-password" ] || fail "--store: status $status"
/usr/bin/python3 -c 'import sys
data, secret = open(sys.argv[1], "rb").read(), sys.argv[2]
sys.exit(any(f in data for t in (secret, "p@ss") for f in (t.encode(), t.encode("utf-16-le"))))' \
  "$work/publish-password" "$secret" || fail "the stored password is plain text"
echo "tessaline-setup-check.exe: 0 taken, 2 with the reason, 1 for an unknown option; stored encrypted"
