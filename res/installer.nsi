; The presenters' per-user installer. Built by the Windows build (cmake/package.cmake):
;   makensis -DVERSION=1.0.0 -DVERSION_QUAD=1.0.0.0 -DFILES=<folder> -DOUT=<setup.exe>
;            -DICON=<tessaline.ico> installer.nsi
;            -DDEFAULT_SERVER=<ip> -DDEFAULT_STREAM=<name> -DPRESET_CHECK=<exe> installer.nsi
; FILES holds tessaline.exe, ffmpeg.exe, README.txt and THIRD-PARTY-NOTICES.txt;
; PRESET_CHECK is tessaline-setup-check.exe, run from the temporary folder, never
; installed. With
; -DSIGN=<command>, "<command> --sign FILE" signs the uninstaller and setup.exe
; (scripts/pack-release.sh). DEFAULT_SERVER and DEFAULT_STREAM are the program's own
; defaults.
;
; Per user, without administrator rights: config.json is saved beside the program,
; and a presenter cannot write under Program Files.
; Silent roll-out: setup.exe /S [/DESKTOP] [/SERVER=<ip>] [/STREAM=<name>]
; [/PUBLISH_USER=<name>] [/PUBLISH_PASSWORD=<password>] [/SOUND=0|1] (the desktop
; shortcut too; the room's server and stream name; the user name and password its
; server wants for a push; 0: pushes without the PC's sound). Where the install folder has no config.json yet, one is written
; with the bundled ffmpeg.exe's full path and the server and stream name given, or
; the defaults, and the user name, and "push_sound": false for /SOUND=0; the password beside it in publish-password,
; encrypted for this user (DPAPI) by the helper, never in plain text. An existing
; config.json is kept as it is, and so is the password saved with it. The password
; reaches the helper in its environment, not on its command line. The user name is
; refused like the values below, and with ":" in it, and a pair longer than FFmpeg
; keeps, by the helper, and so is a /SOUND= other than 0 or 1.
; It exits with 2 and changes nothing while Tessaline runs from the install folder,
; or when /SERVER= or /STREAM= is empty or holds what cannot stand in a JSON string
; as written (a quotation mark, a backslash, a control character), or is not what
; the program takes: the server an IPv4 address or an IPv6 one in brackets, the
; stream name letters, digits, "-", "_", ".", "~" with "/" between parts.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"
!include "LogicLib.nsh"

!ifdef SIGN
  !finalize '"${SIGN}" --sign "%1"'
  !uninstfinalize '"${SIGN}" --sign "%1"'
!endif
; Two builds of one commit give the same setup.exe: no file times in it.
SetDateSave off
; A file that cannot be replaced stops the install, before anything else changed.
AllowSkipFiles off

!define APP "Tessaline"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"

; What config.json gets when the install folder has none.
Var Server
Var Stream
Var PublishUser
Var PublishPassword
Var Sound
; Whether /SERVER=, /STREAM=, /PUBLISH_USER=, /PUBLISH_PASSWORD= and /SOUND= were
; given ("1"): only those are checked.
Var ServerGiven
Var StreamGiven
Var UserGiven
Var PasswordGiven
Var SoundGiven

Name "${APP} ${VERSION}"
OutFile "${OUT}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow
BrandingText "${APP} ${VERSION}"

VIProductVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=2052 "ProductName" "${APP}"
VIAddVersionKey /LANG=2052 "FileDescription" "${APP} 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "Copyright (C) 2026 Tessaline contributors"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

; As the shortcut does: in the install folder, where config.json lives.
Function StartProgram
  SetOutPath "$INSTDIR"
  Exec '"$INSTDIR\tessaline.exe"'
FunctionEnd

; Windows opens no running program's file for writing, so this finds a running
; Tessaline, or a push it left running, without their help. Asked before the first
; file is touched: either all files are replaced or none.
!macro CLOSE_PROGRAM_FIRST UN
Function ${UN}CloseProgramFirst
  retry:
  IfFileExists "$INSTDIR\tessaline.exe" 0 ffmpeg
  ClearErrors
  FileOpen $0 "$INSTDIR\tessaline.exe" a
  IfErrors running
  FileClose $0
  ffmpeg:
  IfFileExists "$INSTDIR\ffmpeg.exe" 0 done
  ClearErrors
  FileOpen $0 "$INSTDIR\ffmpeg.exe" a
  IfErrors running
  FileClose $0
  Goto done
  running:
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Tessaline 正在运行。请先关闭 Tessaline，再点击“重试”。" \
    /SD IDCANCEL IDRETRY retry
  SetErrorLevel 2
  Quit
  done:
FunctionEnd
!macroend
!insertmacro CLOSE_PROGRAM_FIRST ""
!insertmacro CLOSE_PROGRAM_FIRST "un."

Section "Tessaline" SecProgram
  SectionIn RO
  Call CloseProgramFirst
  SetOutPath "$INSTDIR"
  File "${FILES}/tessaline.exe"
  File "${FILES}/ffmpeg.exe"
  File "${FILES}/README.txt"
  File "${FILES}/THIRD-PARTY-NOTICES.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; An update keeps the presenter's settings, their own FFmpeg path among them.
  IfFileExists "$INSTDIR\config.json" +3
  Call WriteConfig
  Call StorePassword

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tessaline.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Shortcuts start the program in its own folder, where config.json lives:
; CreateShortcut takes the current output path as the working folder.
Section "开始菜单快捷方式" SecStartMenu
  SectionIn RO
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\tessaline.exe"
SectionEnd

Section /o "桌面快捷方式" SecDesktop
  SetOutPath "$INSTDIR"
  CreateShortcut "$DESKTOP\${APP}.lnk" "$INSTDIR\tessaline.exe"
SectionEnd

; config.json in the bytes the program's settings window writes: JSON indented by
; two, the keys in this order, no line end after the brace, UTF-8. The values were
; checked (CheckValue) and a Windows path holds no quotation mark or control
; character: only the path's backslashes need escaping.
Function WriteConfig
  StrCpy $R1 "$INSTDIR\ffmpeg.exe"
  StrCpy $R2 ""
  StrLen $R3 $R1
  StrCpy $R4 0
  ${DoWhile} $R4 < $R3
    StrCpy $R5 $R1 1 $R4
    ${If} $R5 == "\"
      StrCpy $R5 "\\"
    ${EndIf}
    StrCpy $R2 "$R2$R5"
    IntOp $R4 $R4 + 1
  ${Loop}
  StrCpy $R1 '{$\n  "server_ip": "$Server",$\n  "ffmpeg_path": "$R2",$\n  "stream_path": "$Stream"'
  ${If} $UserGiven == 1
    StrCpy $R1 '$R1,$\n  "publish_user": "$PublishUser"'
  ${EndIf}
  ; As the program writes the switch: only when off.
  ${If} $SoundGiven == 1
  ${AndIf} $Sound == "0"
    StrCpy $R1 '$R1,$\n  "push_sound": false'
  ${EndIf}
  StrCpy $R1 '$R1$\n}'
  ; NSIS writes text files in the ANSI code page or UTF-16: converted here.
  System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w R1, i -1, p 0, i 0, p 0, p 0) i .R3'
  System::Alloc $R3
  Pop $R4
  System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w R1, i -1, p R4, i R3, p 0, p 0) i .R3'
  IntOp $R3 $R3 - 1
  ClearErrors
  FileOpen $R5 "$INSTDIR\config.json" w
  ${If} ${Errors}
    System::Free $R4
    Goto failed
  ${EndIf}
  System::Call 'kernel32::WriteFile(p R5, p R4, i R3, *i 0 R6, p 0) i .R7'
  FileClose $R5
  System::Free $R4
  ${If} $R7 <> 0
  ${AndIf} $R6 = $R3
    Return
  ${EndIf}
  failed:
  Delete "$INSTDIR\config.json"
  MessageBox MB_ICONSTOP "无法写入 $INSTDIR\config.json。" /SD IDOK
  SetErrorLevel 1
  Quit
FunctionEnd

; The password given, encrypted for this user by the helper (it was checked
; with the rest in .onInit, and the helper is still in the temporary folder).
Function StorePassword
  ${If} $PasswordGiven != 1
  ${OrIf} $PublishPassword == ""
    Return
  ${EndIf}
  ClearErrors
  ExecWait '"$PLUGINSDIR\tessaline-setup-check.exe" "$PLUGINSDIR\reason.txt" --password "--store=$INSTDIR\publish-password"' $R0
  ${If} ${Errors}
  ${OrIf} $R0 != 0
    Delete "$INSTDIR\config.json"
    MessageBox MB_ICONSTOP "无法保存推流密码到 $INSTDIR\publish-password。" /SD IDOK
    SetErrorLevel 1
    Quit
  ${EndIf}
FunctionEnd

; $R2 a value given as /$R3=..., refused unless config.json can hold it as given:
; not empty, no quotation mark, backslash or control character (U+0001 to U+001F;
; a command line has no U+0000).
Function CheckValue
  StrLen $R4 $R2
  StrCmp $R4 0 bad
  StrCpy $R5 0
  ${DoWhile} $R5 < $R4
    StrCpy $R6 $R2 1 $R5
    StrCmp $R6 '"' bad
    StrCmp $R6 "\" bad
    StrCpy $R7 1
    ${DoWhile} $R7 < 32
      IntFmt $R8 "%c" $R7
      StrCmpS $R6 $R8 bad
      IntOp $R7 $R7 + 1
    ${Loop}
    IntOp $R5 $R5 + 1
  ${Loop}
  Return
  bad:
  MessageBox MB_ICONSTOP "/$R3= 的值无效：不能为空，也不能含有引号、反斜杠或控制字符。" /SD IDOK
  SetErrorLevel 2
  Quit
FunctionEnd

; /SERVER= and /STREAM= as the program would see its arguments (CommandLineToArgvW):
; a quoted one, or one with a quotation mark, is then checked as given, where
; NSIS's own option search would skip it unseen.
Function ReadRoomOptions
  System::Call 'kernel32::GetCommandLineW() p .R0'
  System::Call 'shell32::CommandLineToArgvW(p R0, *i .r7) p .r9'
  ${If} $9 P= 0
    Return
  ${EndIf}
  StrCpy $8 1
  ${DoWhile} $8 < $7
    IntPtrOp $R0 $8 * 8
    IntPtrOp $R0 $9 + $R0
    System::Call '*$R0(p .R0)'
    System::Call '*$R0(&w${NSIS_MAX_STRLEN} .R1)'
    StrCpy $R2 $R1 "" 8
    StrCpy $R0 $R1 8
    StrCpy $R4 $R1 14
    StrCpy $R5 $R1 18
    StrCpy $R6 $R1 7
    ${If} $R0 == "/SERVER="
      StrCpy $R3 SERVER
      Call CheckValue
      StrCpy $Server $R2
      StrCpy $ServerGiven 1
    ${ElseIf} $R0 == "/STREAM="
      StrCpy $R3 STREAM
      Call CheckValue
      StrCpy $Stream $R2
      StrCpy $StreamGiven 1
    ${ElseIf} $R4 == "/PUBLISH_USER="
      StrCpy $R2 $R1 "" 14
      StrCpy $R3 PUBLISH_USER
      Call CheckValue
      StrCpy $PublishUser $R2
      StrCpy $UserGiven 1
    ${ElseIf} $R5 == "/PUBLISH_PASSWORD="
      ; Any character: it goes to no JSON text and to the helper unquoted.
      StrCpy $PublishPassword $R1 "" 18
      StrCpy $PasswordGiven 1
    ${ElseIf} $R6 == "/SOUND="
      StrCpy $R2 $R1 "" 7
      StrCpy $R3 SOUND
      Call CheckValue
      StrCpy $Sound $R2
      StrCpy $SoundGiven 1
    ${EndIf}
    IntOp $8 $8 + 1
  ${Loop}
  System::Call 'kernel32::LocalFree(p r9)'
FunctionEnd

; The values given, checked by the program's own rule before anything is
; installed: the helper is 64-bit code this 32-bit installer cannot load, so it
; runs as a program of its own. CheckValue has left no quotation mark or
; backslash in them, so each reaches it as one argument, as given. Refused: the
; helper's reason shown (when not silent), exit status 2.
Function CheckPresets
  ${If} $ServerGiven != 1
  ${AndIf} $StreamGiven != 1
  ${AndIf} $UserGiven != 1
  ${AndIf} $PasswordGiven != 1
  ${AndIf} $SoundGiven != 1
    Return
  ${EndIf}
  InitPluginsDir
  File "/oname=$PLUGINSDIR\tessaline-setup-check.exe" "${PRESET_CHECK}"
  StrCpy $R0 '"$PLUGINSDIR\tessaline-setup-check.exe" "$PLUGINSDIR\reason.txt"'
  ${If} $ServerGiven == 1
    StrCpy $R0 '$R0 "--server=$Server"'
  ${EndIf}
  ${If} $StreamGiven == 1
    StrCpy $R0 '$R0 "--stream=$Stream"'
  ${EndIf}
  ${If} $UserGiven == 1
    StrCpy $R0 '$R0 "--user=$PublishUser"'
  ${EndIf}
  ${If} $SoundGiven == 1
    StrCpy $R0 '$R0 "--sound=$Sound"'
  ${EndIf}
  ${If} $PasswordGiven == 1
    ; Through a register: the System plugin takes its value as it stands.
    StrCpy $R9 $PublishPassword
    System::Call 'kernel32::SetEnvironmentVariableW(w "TESSALINE_PUBLISH_PASSWORD", w R9)'
    StrCpy $R0 '$R0 --password'
  ${EndIf}
  ClearErrors
  ExecWait $R0 $R1
  ${If} ${Errors}
    StrCpy $R1 -1
  ${EndIf}
  ${If} $R1 == 0
    Return
  ${EndIf}
  StrCpy $R2 "无法检查 /SERVER=、/STREAM=、/PUBLISH_USER=、/PUBLISH_PASSWORD= 和 /SOUND= 的值。"
  ${If} $R1 == 2
    ClearErrors
    FileOpen $R3 "$PLUGINSDIR\reason.txt" r
    ${IfNot} ${Errors}
      FileReadUTF16LE $R3 $R2
      FileClose $R3
    ${EndIf}
  ${EndIf}
  MessageBox MB_ICONSTOP "$R2" /SD IDOK
  SetErrorLevel 2
  Quit
FunctionEnd

; An update keeps the desktop shortcut a presenter chose before.
Function .onInit
  SetShellVarContext current
  StrCpy $Server "${DEFAULT_SERVER}"
  StrCpy $Stream "${DEFAULT_STREAM}"
  Call ReadRoomOptions
  Call CheckPresets
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/DESKTOP" $R1
  IfErrors 0 desktop
  IfFileExists "$DESKTOP\${APP}.lnk" desktop done
  desktop:
  !insertmacro SelectSection ${SecDesktop}
  done:
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; config.json stays: it holds the presenter's settings for a later install.
Section "Uninstall"
  Call un.CloseProgramFirst
  Delete "$SMPROGRAMS\${APP}.lnk"
  Delete "$DESKTOP\${APP}.lnk"
  Delete "$INSTDIR\tessaline.exe"
  Delete "$INSTDIR\ffmpeg.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
