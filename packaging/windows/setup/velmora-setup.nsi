; The per-user setup program of Velmora (NSIS 3, amd64-unicode), built by
; tools/windows/make-setup.sh. It installs without elevation into %LOCALAPPDATA%\Programs\Velmora,
; a folder the user owns, so that the launcher can always replace itself there.
;
; Defines (makensis -D):
;   VERSION          the launcher's version, "0.2.0"
;   PROGRAM          the velmora.exe to install
;   LOADER           WebView2Loader.dll to install beside it (left out for a launcher without it)
;   UPDATER_CONFIG   the publisher's updater.json
;   OUTFILE          where the setup program goes
;   REPLACE_UPDATER_CONFIG  an upgrade replaces an existing updater.json (kept by default: the
;                    user or an administrator may have pointed it elsewhere)
;   PLUGINS_DIR      signed copies of NSIS's amd64-unicode plugins, used in place of NSIS's own
;   SIGN_UNINSTALLER a command that signs the file it is given in place, run on the uninstaller
;                    before it is stored in the setup (Smart App Control runs only signed code)

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!ifdef PLUGINS_DIR
  !addplugindir /amd64-unicode "${PLUGINS_DIR}"
!endif
!ifdef SIGN_UNINSTALLER
  !uninstfinalize '"${SIGN_UNINSTALLER}" "%1"' = 0
!endif

!ifndef VERSION | PROGRAM | UPDATER_CONFIG | OUTFILE
  !error "VERSION, PROGRAM, UPDATER_CONFIG and OUTFILE must be defined"
!endif

!define PRODUCT "Velmora"
!define PUBLISHER "tessaline"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora"
!define UNINSTALLER "velmora-uninstall.exe"
!define ICON "${__FILEDIR__}\..\..\icons\icon.ico"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "${__FILEDIR__}\instance.nsh"
!include "${__FILEDIR__}\webview2.nsh"
!include "${__FILEDIR__}\files.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Velmora"
ShowInstDetails show
ShowUninstDetails show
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
!define MUI_UNABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\velmora.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Velmora jetzt starten"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "German"

!insertmacro VELMORA_INSTANCE_FUNCTIONS ""
!insertmacro VELMORA_INSTANCE_FUNCTIONS "un."

; Setup ---------------------------------------------------------------------------------------

Section "Velmora" SecProgram
  SectionIn RO
  CreateDirectory "$INSTDIR"
  Call TakeInstanceLock
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=velmora.exe" "${PROGRAM}"
!ifdef LOADER
  File "/oname=WebView2Loader.dll" "${LOADER}"
!endif
!ifndef REPLACE_UPDATER_CONFIG
  SetOverwrite off
!endif
  File "/oname=updater.json" "${UPDATER_CONFIG}"
  SetOverwrite on
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  SetShellVarContext current
  CreateShortcut "$SMPROGRAMS\Velmora.lnk" "$INSTDIR\velmora.exe" "" "$INSTDIR\velmora.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velmora.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  Call EnsureWebView2
  Push "installed ${VERSION}"
  Call LogLine
  Call ReleaseLock
SectionEnd

Section "Verknüpfung auf dem Desktop" SecDesktop
  SetShellVarContext current
  CreateShortcut "$DESKTOP\Velmora.lnk" "$INSTDIR\velmora.exe" "" "$INSTDIR\velmora.exe" 0
SectionEnd

Function .onInit
  InitPluginsDir
  ; "/NODESKTOP" declines the desktop shortcut in a silent run, as unticking it does.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NODESKTOP" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecDesktop} 0
  ${EndIf}
FunctionEnd

; Uninstall -----------------------------------------------------------------------------------

Section "un.Velmora" UnSecProgram
  SectionIn RO
  Call un.TakeInstanceLock
  !insertmacro VELMORA_REMOVE_FILES
  Call un.ReleaseLock
  !insertmacro VELMORA_REMOVE_LOCK_FILES
  RMDir "$INSTDIR"

  SetShellVarContext current
  Delete "$SMPROGRAMS\Velmora.lnk"
  Delete "$DESKTOP\Velmora.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; The web view's data (%LOCALAPPDATA%\Velmora) is the user's: kept unless they tick this, or pass
; "/REMOVEDATA" to a silent run.
Section /o "un.Web-Daten von Velmora entfernen (%LOCALAPPDATA%\Velmora)" UnSecData
  RMDir /r "$LOCALAPPDATA\Velmora"
SectionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${UnSecData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
