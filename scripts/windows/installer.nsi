; The Windows installer, built by makensis (scripts/build.sh windows-cross) from the package that
; `cmake --install` lays out:
;   makensis -DVERSION=1.0.2 -DPACKAGE=<package dir> -DICON=<pemble.ico> -DOUTFILE=<setup.exe> installer.nsi
; Installs for the current user only (no administrator): the program in
; %LOCALAPPDATA%\Programs\Pemble, a Start-menu shortcut, optionally "Start Pemble when I sign in"
; (HKCU Run) and the entry in Apps & features (HKCU Uninstall). The user's data lives elsewhere
; (%LOCALAPPDATA%\Pemble and ~\.pemble), so an upgrade never touches it, and the uninstaller removes it
; only when asked. Silent use: `Pemble-Setup-<version>.exe /S [/AUTOSTART] [/D=<dir>]` and
; `uninstall.exe /S [/DELETEDATA]`.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
; UNCOMPRESSED builds quickly (for tests that make an installer of their own).
!ifdef UNCOMPRESSED
  SetCompress off
!else
  SetCompressor /SOLID lzma
!endif

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh
!include WinMessages.nsh

!ifndef VERSION | PACKAGE | ICON | OUTFILE
  !error "VERSION, PACKAGE, ICON and OUTFILE must be defined (-DNAME=value)"
!endif

!define PRODUCT "Pemble"
!define PUBLISHER "Pemble"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Pemble"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The running program's tray window and its menu's Quit command (the tray's first command plus the
; item's index).
!define TRAY_CLASS "PembleTrayWindow"
!define TRAY_QUIT_COMMAND 103

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Pemble"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\pemble.exe"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

; The first is the fallback when the user's language is none of these.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "TradChinese"
!insertmacro MUI_LANGUAGE "Japanese"

LangString SectionProgram ${LANG_ENGLISH} "Pemble"
LangString SectionProgram ${LANG_TRADCHINESE} "Pemble"
LangString SectionProgram ${LANG_JAPANESE} "Pemble"
LangString SectionAutostart ${LANG_ENGLISH} "Start Pemble when I sign in"
LangString SectionAutostart ${LANG_TRADCHINESE} "登入 Windows 時啟動 Pemble"
LangString SectionAutostart ${LANG_JAPANESE} "サインイン時に Pemble を起動する"
LangString SectionDeleteData ${LANG_ENGLISH} "Also delete my data"
LangString SectionDeleteData ${LANG_TRADCHINESE} "一併刪除我的資料"
LangString SectionDeleteData ${LANG_JAPANESE} "データも削除する"
LangString ProgramRunning ${LANG_ENGLISH} "Pemble is still running. Quit it (tray icon, Quit), then choose Retry."
LangString ProgramRunning ${LANG_TRADCHINESE} "Pemble 仍在執行。請先結束它（通知區域圖示，結束），再按「重試」。"
LangString ProgramRunning ${LANG_JAPANESE} "Pemble がまだ実行中です。終了してから（通知領域のアイコン、Quit）「再試行」を選んでください。"

; Asks a running panel to quit through its tray's window and waits up to 15 seconds for the program
; file to come free (its shutdown waits up to 10 for the local server); then, when it is still in
; use, asks the user (a silent run gives up).
!macro QuitRunningProgram un
Function ${un}QuitRunningProgram
  FindWindow $0 "${TRAY_CLASS}" "" -3
  ${If} $0 <> 0
    SendMessage $0 ${WM_COMMAND} ${TRAY_QUIT_COMMAND} 0 /TIMEOUT=2000
  ${EndIf}
  ${IfNot} ${FileExists} "$INSTDIR\pemble.exe"
    Return
  ${EndIf}
  StrCpy $1 0
  ${Do}
    ClearErrors
    FileOpen $2 "$INSTDIR\pemble.exe" a
    ${IfNot} ${Errors}
      FileClose $2
      Return
    ${EndIf}
    ${If} $1 >= 30
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(ProgramRunning)" /SD IDCANCEL IDRETRY +2
      Abort
      StrCpy $1 0
    ${EndIf}
    Sleep 500
    IntOp $1 $1 + 1
  ${Loop}
FunctionEnd
!macroend
!insertmacro QuitRunningProgram ""
!insertmacro QuitRunningProgram "un."

Section "!$(SectionProgram)" SecProgram
  SectionIn RO
  Call QuitRunningProgram
  SetOutPath "$INSTDIR"
  ; What an older version left (front end files of an earlier build) goes; the data is not here.
  RMDir /r "$INSTDIR\resources"
  File /r "${PACKAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Pemble.lnk" "$INSTDIR\pemble.exe" "" "$INSTDIR\pemble.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\pemble.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
  ; Without the option, an upgrade takes the start at sign-in away again (the option is preselected
  ; when it was chosen before).
  DeleteRegValue HKCU "${RUN_KEY}" "Pemble"
SectionEnd

Section /o "$(SectionAutostart)" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "Pemble" '"$INSTDIR\pemble.exe"'
SectionEnd

Function .onInit
  ; Chosen before (an upgrade), or asked for on the command line (/AUTOSTART).
  ReadRegStr $0 HKCU "${RUN_KEY}" "Pemble"
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/AUTOSTART" $2
  ${If} $0 != ""
  ${OrIfNot} ${Errors}
    !insertmacro SelectSection ${SecAutostart}
  ${EndIf}
FunctionEnd

Section "un.$(SectionProgram)" UnSecProgram
  SectionIn RO
  Call un.QuitRunningProgram
  RMDir /r "$INSTDIR\resources"
  Delete "$INSTDIR\pemble.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Pemble.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "Pemble"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; The database, the API token, screenshots and the diagnostic log.
Section /o "un.$(SectionDeleteData)" UnSecData
  RMDir /r "$LOCALAPPDATA\Pemble"
  RMDir /r "$PROFILE\.pemble\logs"
  RMDir "$PROFILE\.pemble"
SectionEnd

Function un.onInit
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/DELETEDATA" $2
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UnSecData}
  ${EndIf}
FunctionEnd
