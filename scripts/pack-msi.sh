#!/usr/bin/env bash
# Makes the machine-wide Windows Installer package from the folder of files it holds:
#   pack-msi.sh FILES OUT.msi VERSION EPOCH COMMIT
# FILES holds tessaline.exe, ffmpeg.exe, README.txt, THIRD-PARTY-NOTICES.txt and
# tessaline-msi.dll (the check of the SERVER and STREAM properties). EPOCH (seconds,
# from the commit) is the only time in the package; every code in it comes from
# VERSION, COMMIT and the files, so two builds of one commit give the same bytes.
#
# wixl (res/tessaline.wxs) writes the tables it knows; msibuild completes them:
# the Chinese code page and downgrade message, the conditions of the presets'
# components, upgrades of the same version, the custom actions and the summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
files=$(cd "$1" && pwd)
out=$2
version=$3
epoch=$4
commit=$5

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
names=(tessaline.exe ffmpeg.exe README.txt THIRD-PARTY-NOTICES.txt tessaline-msi.dll)
for f in "${names[@]}"; do cp "$files/$f" "$stage/"; done
cp "$root/res/tessaline.ico" "$stage/"
# The cabinet keeps each file's time: the commit's.
touch -d "@$epoch" "$stage"/*

# Name-based (version 5) codes under one namespace of ours. The components' codes
# stay the same from version to version; the product's changes with each version and
# commit, the package's with anything packed.
codes=$(/usr/bin/python3 - "$version" "$commit" "$stage" "${names[@]}" <<'PY'
import hashlib, os, sys, uuid
version, commit, stage, names = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
ns = uuid.UUID("0c9a1f6e-52d3-4d7b-b1e8-3f6a2c94d015")
digest = hashlib.sha256()
for name in names:
    digest.update(name.encode() + b"\0" + open(os.path.join(stage, name), "rb").read())
print(str(uuid.uuid5(ns, f"product {version} {commit}")).upper())
print(str(uuid.uuid5(ns, f"package {version} {commit} {digest.hexdigest()}")).upper())
for part in ("Program", "FFmpeg", "Notices", "Server", "Stream", "User", "Sound"):
    print("-D")
    print(f"Guid{part}=" + str(uuid.uuid5(ns, "component " + part)).upper())
PY
)
product=$(sed -n 1p <<<"$codes")
package=$(sed -n 2p <<<"$codes")
mapfile -t component_codes < <(sed -n '3,$p' <<<"$codes")

# wixl and msibuild take the summary's times from the clock: stopped at the commit's.
# libfaketime goes first, so that no other library preloaded into the build moves it.
libfaketime=$(dpkg -L libfaketime | grep '/libfaketime\.so\.1$')
at_commit() {
  TZ=UTC LD_PRELOAD="$libfaketime${LD_PRELOAD:+:$LD_PRELOAD}" \
    FAKETIME="$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" "$@"
}
msi="$stage/tessaline.msi"
(cd "$stage" && at_commit wixl -a x64 -D "Version=$version" -D "ProductCode=$product" \
  "${component_codes[@]}" -o "$msi" "$root/res/tessaline.wxs")

# GB 2312 for the Chinese message; Windows Installer has no UTF-8 code page.
printf '\r\n\r\n936\t_ForceCodepage\r\n' >"$stage/_ForceCodepage.idt"
at_commit msibuild "$msi" -i "$stage/_ForceCodepage.idt"
# The same version again (another commit) replaces the installed one too: its
# Attributes, a key column, is raised by export and import (VersionMaxInclusive).
(cd "$stage" && msiinfo export "$msi" Upgrade >Upgrade.idt)
awk -F'\t' -v OFS='\t' -v ORS='\r\n' '{ sub(/\r$/, "") } $7 == "WIX_UPGRADE_DETECTED" { $5 += 512 } { print }' \
  "$stage/Upgrade.idt" >"$stage/Upgrade.new" && mv "$stage/Upgrade.new" "$stage/Upgrade.idt"
grep -q $'\t513\t\tWIX_UPGRADE_DETECTED\r$' "$stage/Upgrade.idt" ||
  { echo "pack-msi: unexpected Upgrade table: $(cat "$stage/Upgrade.idt")" >&2; exit 1; }
at_commit msibuild "$msi" -i "$stage/Upgrade.idt"

# KeepServer, KeepStream: an upgrade without SERVER or STREAM keeps the installed
# value (read by AppSearch), before the presets' components are chosen.
# EndRunning: a running push holds ffmpeg.exe open and a running window
# tessaline.exe, so that neither could be replaced or removed: an upgrade or a
# removal ends both first, as the stop button ends every ffmpeg.exe. It runs in the
# script as the system (type 34 + 64 + 1024 + 2048: its exit status, none found,
# ignored), so that it ends every user's; the old version's removal follows it
# there, instead of before the script.
# CheckPresets: SERVER, STREAM, PUBLISH_USER, PUBLISH_PASSWORD and SOUND refused before
# anything is found, read or written, whenever the package installs (a removal
# writes none); wixl writes it deferred. KeepUser and KeepSound as KeepServer
# (SOUND, PUBLISH_USER's component and conditions as SERVER's).
# The password: SetStorePassword hands PUBLISH_PASSWORD to StorePassword, deferred
# and run as the system (1 + 1024 + 2048), which stores it encrypted for the
# machine after the registry values are written; without one, KeepPassword hands
# it the installed one, still encrypted (INSTALLED_PASSWORD), which it stores
# again after the old version's removal: Wine's removal of the old version knows
# nothing of the upgrade. ForgetPassword takes it away on a removal that is no
# upgrade's. Neither the properties, nor the one they are handed on in, nor the
# deferred action's data (+ 8192) is written to the log (MsiHiddenProperties).
at_commit msibuild "$msi" -q "UPDATE LaunchCondition SET Description = '已安装更新版本的 Tessaline，不能再安装这个旧版本。如需此版本，请先卸载已安装的版本。' WHERE Condition = 'NOT WIX_DOWNGRADE_DETECTED'" \
  -q "UPDATE CustomAction SET Type = 1 WHERE Action = 'CheckPresets'" \
  -q "UPDATE Component SET Condition = 'SERVER' WHERE Component = 'Server'" \
  -q "UPDATE Component SET Condition = 'STREAM' WHERE Component = 'Stream'" \
  -q "UPDATE Component SET Condition = 'PUBLISH_USER' WHERE Component = 'User'" \
  -q "UPDATE Component SET Condition = 'SOUND' WHERE Component = 'Sound'" \
  -q "UPDATE Property SET Value = 'INSTALLED_PASSWORD;INSTALLED_SERVER;INSTALLED_SOUND;INSTALLED_STREAM;INSTALLED_USER;PUBLISH_PASSWORD;PUBLISH_USER;SERVER;SOUND;STREAM;WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED' WHERE Property = 'SecureCustomProperties'" \
  -q "INSERT INTO Property (Property, Value) VALUES ('MsiHiddenProperties', 'INSTALLED_PASSWORD;PUBLISH_PASSWORD;StorePassword')" \
  -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('KeepUser', 51, 'PUBLISH_USER', '[INSTALLED_USER]')" \
  -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('SetStorePassword', 8243, 'StorePassword', 'password:[PUBLISH_PASSWORD]')" \
  -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('KeepPassword', 8243, 'StorePassword', 'blob:[INSTALLED_PASSWORD]')" \
  -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('StorePassword', 11265, 'TessalineMsi', 'StorePassword')" \
  -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('ForgetPassword', 3073, 'TessalineMsi', 'ForgetPassword')" \
  -q "INSERT INTO InstallUISequence (Action, Condition, Sequence) VALUES ('KeepUser', 'NOT PUBLISH_USER AND INSTALLED_USER', 53)" \
  -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('KeepUser', 'NOT PUBLISH_USER AND INSTALLED_USER', 53)" \
  -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('KeepSound', 51, 'SOUND', '[INSTALLED_SOUND]')" \
  -q "INSERT INTO InstallUISequence (Action, Condition, Sequence) VALUES ('KeepSound', 'NOT SOUND AND INSTALLED_SOUND', 54)" \
  -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('KeepSound', 'NOT SOUND AND INSTALLED_SOUND', 54)" \
  -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('SetStorePassword', 'PUBLISH_PASSWORD AND NOT REMOVE~=\"ALL\"', 5010)" \
  -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('KeepPassword', 'NOT PUBLISH_PASSWORD AND INSTALLED_PASSWORD AND NOT REMOVE~=\"ALL\"', 5010)" \
  -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('StorePassword', '(PUBLISH_PASSWORD OR INSTALLED_PASSWORD) AND NOT REMOVE~=\"ALL\"', 5011)" \
  -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('ForgetPassword', 'REMOVE~=\"ALL\" AND NOT UPGRADINGPRODUCTCODE', 2590)" \
  -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('KeepServer', 51, 'SERVER', '[INSTALLED_SERVER]')" \
  -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('KeepStream', 51, 'STREAM', '[INSTALLED_STREAM]')" \
  -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('EndRunning', 3170, 'System64Folder', '\"[System64Folder]taskkill.exe\" /F /IM ffmpeg.exe /IM tessaline.exe')" \
  -q "INSERT INTO InstallUISequence (Action, Condition, Sequence) VALUES ('CheckPresets', 'NOT REMOVE~=\"ALL\"', 20)" \
  -q "INSERT INTO InstallUISequence (Action, Condition, Sequence) VALUES ('KeepServer', 'NOT SERVER AND INSTALLED_SERVER', 51)" \
  -q "INSERT INTO InstallUISequence (Action, Condition, Sequence) VALUES ('KeepStream', 'NOT STREAM AND INSTALLED_STREAM', 52)" \
  -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('CheckPresets', 'NOT REMOVE~=\"ALL\"', 20)" \
  -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('KeepServer', 'NOT SERVER AND INSTALLED_SERVER', 51)" \
  -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('KeepStream', 'NOT STREAM AND INSTALLED_STREAM', 52)" \
  -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('EndRunning', 'WIX_UPGRADE_DETECTED OR REMOVE~=\"ALL\"', 1501)" \
  -q "UPDATE InstallExecuteSequence SET Sequence = 1502 WHERE Action = 'RemoveExistingProducts'"
# The package code, and the languages wixl leaves at English.
at_commit msibuild "$msi" -s "Tessaline $version" Tessaline "x64;2052" "{$package}"
mv "$msi" "$out"
