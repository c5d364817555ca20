# shellcheck shell=bash
# Windows 10's KnownDLLs (Session Manager\KnownDLLs): always loaded from the system
# folder, so a DLL of the same name beside a program is never looked at. Any other
# import would be resolved from the program's folder before its main runs.
known_dlls=(ADVAPI32 CLBCATQ COMBASE COMDLG32 COML2 DIFXAPI GDI32 GDIPLUS IMAGEHLP IMM32 KERNEL32
  MSCTF MSVCRT NORMALIZ NSI OLE32 OLEAUT32 PSAPI RPCRT4 SECHOST SETUPAPI SHCORE SHELL32 SHLWAPI
  USER32 WLDAP32 WS2_32)

# only_known_dlls HOW NAME.DLL...: fails, saying how the file has it ("imports"),
# unless each is a KnownDLL.
only_known_dlls() {
  local how=$1 dll
  shift
  for dll in "$@"; do
    [[ " ${known_dlls[*]} " == *" ${dll%.DLL} "* ]] || fail "$how $dll, not a KnownDLL"
  done
}
