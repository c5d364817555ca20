; The presenters' per-user installer. Built by the Windows build (cmake/package.cmake):
;   makensis -DVERSION=1.0.0 -DVERSION_QUAD=1.0.0.0 -DFILES=<folder> -DOUT=<setup.exe>
;            -DICON=<tessaline.ico> installer.nsi
; FILES holds tessaline.exe, README.txt and THIRD-PARTY-NOTICES.txt. With -DSIGN=<command>,
; "<command> --sign FILE" signs the uninstaller and setup.exe (scripts/pack-release.sh).
;
; Per user, without administrator rights: config.json is saved beside the program,
; and a presenter cannot write under Program Files.
; Silent roll-out: setup.exe /S [/DESKTOP] (the desktop shortcut too); it exits with 2
; and changes nothing while Tessaline runs from the install folder.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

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
; Tessaline without its help. Asked before the first file is touched: either all
; files are replaced or none.
!macro CLOSE_PROGRAM_FIRST UN
Function ${UN}CloseProgramFirst
  retry:
  IfFileExists "$INSTDIR\tessaline.exe" 0 done
  ClearErrors
  FileOpen $0 "$INSTDIR\tessaline.exe" a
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
  File "${FILES}/README.txt"
  File "${FILES}/THIRD-PARTY-NOTICES.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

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

; An update keeps the desktop shortcut a presenter chose before.
Function .onInit
  SetShellVarContext current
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
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
