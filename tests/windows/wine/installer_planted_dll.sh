#!/usr/bin/env bash
# A DLL planted beside setup.exe (a Downloads folder) never runs during a silent
# install. Each name is set native-first, which reproduces Windows' search of the
# program's folder. The names: every DLL a run of the installer loads, and the usual
# planting targets. Left out, and shown: the names Wine's own start-up loads from the
# program's folder before any program code runs, as found by a stub that imports
# what the installer's stub imports and does nothing else.
set -euo pipefail
source "$SOURCE_DIR/tests/windows/lib/package.sh"
make_workdir
cleanup() {
  wine reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessaline' /f \
    >/dev/null 2>&1 || true
  rm -f "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tessaline.lnk"
  common_cleanup
}
trap cleanup EXIT
base_overrides=$WINEDLLOVERRIDES
cc=x86_64-w64-mingw32-gcc
support="$SOURCE_DIR/tests/windows/support"
$cc -O2 -Wall -Wextra -Werror -shared -nostdlib -e DllMain -o "$work/marker.dll" \
  "$support/planted_dll.c" -lkernel32
$cc -O2 -Wall -Wextra -Werror -nostdlib -e start -mwindows -o "$work/stub.exe" \
  "$support/stub_imports.c" -ladvapi32 -lcomctl32 -lgdi32 -lole32 -lshell32 -luser32 -lkernel32
imports() { x86_64-w64-mingw32-objdump -p "$1" | awk '/DLL Name:/ { print tolower($3) }' | sort; }
[ "$(imports "$dist_setup")" = "$(imports "$work/stub.exe")" ] ||
  fail "the installer's imports changed, update stub_imports.c: $(imports "$dist_setup" | tr '\n' ' ')"

# Native DLL loads from FOLDER in a +loaddll log, by name: a Wine prefix holds only
# builtin DLLs, so every native one there is a planted one. (The installer's own
# plugins, System.dll among them, are native too, loaded from its temporary folder.)
native_loads() {  # LOG FOLDER
  grep -iF "\\$(basename "$2")\\" "$1" | grep -oiE 'Loaded L"[^"]*\\[a-z0-9_]+\.dll"[^:]*: native' |
    sed -E 's/.*\\([A-Za-z0-9_]+)\.dll".*/\1/' | tr '[:upper:]' '[:lower:]' | sort -u || true
}
windows_path() { winepath -w "$1" 2>/dev/null; }

# Candidates: what an unplanted silent install loads, and the usual targets.
mkdir "$work/clean"
cp "$dist_setup" "$work/clean/setup.exe"
install_win=$(windows_path "$work/installed")
(cd "$work/clean" && WINEDEBUG=+loaddll wine ./setup.exe /S "/D=$install_win" 2>"$work/clean.log")
[ -f "$work/installed/tessaline.exe" ] || fail "the unplanted install failed"
names=$(
  {
    grep -oiE 'Loaded L"[^"]*\\[a-z0-9_]+\.dll"' "$work/clean.log" | sed -E 's/.*\\([^\\]+)\.dll"/\1/'
    printf '%s\n' version uxtheme shfolder dwmapi userenv setupapi propsys apphelp cryptbase \
      oleacc clbcatq ntmarta profapi comctl32 winmm wininet
  } | tr '[:upper:]' '[:lower:]' | grep -vxE 'ntdll|kernel32' | sort -u
)

# Plants NAMES beside PROGRAM, native-first, runs it with ARGS; the log is $work/run.log.
plant_run() {
  local dir=$1 program=$2 overrides=$base_overrides n
  shift 2
  rm -f "$dir"/*.dll "$dir"/*.ran
  for n in $planted; do
    cp "$work/marker.dll" "$dir/$n.dll"
    overrides="$overrides;$n=n,b"
  done
  (cd "$dir" && WINEDLLOVERRIDES="$overrides" WINEDEBUG=+loaddll wine "./$program" "$@" \
    2>"$work/run.log" >/dev/null) || true
}

# Wine's start-up: plant, drop what loaded, again until nothing more loads (a
# planted DLL that loads can stop the start-up before it reaches the next name).
mkdir "$work/stub"
cp "$work/stub.exe" "$work/stub/stub.exe"
planted=$names
wine_loads=""
for _ in $(seq 10); do
  plant_run "$work/stub" stub.exe
  loaded=$(native_loads "$work/run.log" "$work/stub")
  [ -n "$loaded" ] || break
  wine_loads="$wine_loads $loaded"
  planted=$(comm -23 <(tr ' ' '\n' <<<"$planted" | sort -u) <(tr ' ' '\n' <<<"$loaded" | sort -u))
done
[ -z "$(native_loads "$work/run.log" "$work/stub")" ] || fail "the stub still loads planted DLLs"
echo "loaded by Wine before any program code, left out:$(tr '\n' ' ' <<<"$wine_loads")"
[ -n "$planted" ] || fail "nothing left to plant"

# The installer with every other name planted.
mkdir "$work/downloads"
cp "$dist_setup" "$work/downloads/setup.exe"
rm -rf "$work/installed"
plant_run "$work/downloads" setup.exe /S "/D=$install_win"
echo "planted beside setup.exe: $(tr '\n' ' ' <<<"$planted")"
ran=$(find "$work/downloads" -name '*.ran' -printf '%f ')
[ -z "$ran" ] || fail "planted DLL ran: $ran"
loaded=$(native_loads "$work/run.log" "$work/downloads")
[ -z "$loaded" ] || fail "planted DLL loaded: $loaded"
[ -f "$work/installed/tessaline.exe" ] || fail "the install failed with DLLs planted"
echo "installer planted DLL: ok"
