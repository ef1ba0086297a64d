; The Microsoft Edge WebView2 runtime (Evergreen), which velmora.exe needs to show its page.
;
; The runtime registers its version as the value "pv" under EdgeUpdate\Clients\{GUID}: machine-wide
; under HKLM, per user under HKCU, each in the 32-bit or the 64-bit registry view depending on the
; installer that put it there. A missing, empty or "0.0.0.0" value means not installed.

!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
; Microsoft's Evergreen bootstrapper. Tests build their setup with a loopback address.
!ifndef WEBVIEW2_BOOTSTRAPPER_URL
  !define WEBVIEW2_BOOTSTRAPPER_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
!endif
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"
!define TEXT_WEBVIEW2_MISSING "Die Microsoft Edge WebView2 Runtime konnte nicht installiert \
werden. Velmora ist installiert, braucht die Runtime aber zum Start. Bitte laden Sie sie von \
${WEBVIEW2_PAGE} herunter und installieren Sie sie."
; What Authenticode's WinVerifyTrust checks: the generic action (signature, chain to a trusted
; root, code-signing usage).
!define WINTRUST_ACTION_GENERIC_VERIFY_V2 "{00AAC56B-CD44-11d0-8CC2-00C04FC295EE}"

!macro WEBVIEW2_LOOK root key
  ${If} $0 == ""
    ReadRegStr $0 ${root} "${key}\${WEBVIEW2_CLIENT}" "pv"
    ${IfThen} $0 == "0.0.0.0" ${|} StrCpy $0 "" ${|}
  ${EndIf}
!macroend

; $0: the registered runtime version, or "" when none is registered in any of the four places.
Function FindWebView2
  StrCpy $0 ""
  SetRegView 64
  !insertmacro WEBVIEW2_LOOK HKLM "SOFTWARE"
  !insertmacro WEBVIEW2_LOOK HKCU "Software"
  SetRegView 32
  !insertmacro WEBVIEW2_LOOK HKLM "SOFTWARE"
  !insertmacro WEBVIEW2_LOOK HKCU "Software"
  SetRegView default
FunctionEnd

; $0: 0 when the file's Authenticode signature verifies and chains to a root the system trusts
; (WinVerifyTrust without any user interface and without revocation checks), else its HRESULT.
Function VerifyAuthenticode
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  ; WINTRUST_FILE_INFO and WINTRUST_DATA as laid out for 64-bit Windows (pointers on 8 bytes).
  System::Call '*(&w${NSIS_MAX_STRLEN} R0) p .R1'
  System::Call '*(i 32, i 0, p R1, p 0, p 0) p .R2'
  ; cbStruct, pad, policy data, SIP data, WTD_UI_NONE, WTD_REVOKE_NONE, WTD_CHOICE_FILE, pad,
  ; the file, WTD_STATEACTION_IGNORE, pad, state, URL, provider flags, UI context, settings.
  System::Call '*(i 88, i 0, p 0, p 0, i 2, i 0, i 1, i 0, p R2, i 0, i 0, p 0, p 0, i 0, i 0, \
      p 0) p .R3'
  System::Call '*(&g16 "${WINTRUST_ACTION_GENERIC_VERIFY_V2}") p .R0'
  System::Call 'wintrust::WinVerifyTrust(p -1, p R0, p R3) i .r0'
  System::Free $R0
  System::Free $R3
  System::Free $R2
  System::Free $R1
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; Installs the runtime when it is missing: downloads the bootstrapper, runs it silently when its
; signature holds, and looks again. When that fails the user is told in German and setup goes on:
; velmora.exe itself says at each start what is missing.
Function EnsureWebView2
  Call FindWebView2
  ${If} $0 != ""
    DetailPrint "Microsoft Edge WebView2 Runtime $0 gefunden."
    Return
  ${EndIf}
  DetailPrint "Die Microsoft Edge WebView2 Runtime wird heruntergeladen …"
  StrCpy $4 "$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe"
  System::Call 'urlmon::URLDownloadToFileW(p 0, w "${WEBVIEW2_BOOTSTRAPPER_URL}", w r4, i 0, \
      p 0) i .r0'
  ${If} $0 <> 0
    Push "WebView2 runtime download failed ($0)"
    Call LogLine
    Goto missing
  ${EndIf}
  Push $4
  Call VerifyAuthenticode
  ${If} $0 <> 0
    Push "WebView2 bootstrapper refused: its Authenticode signature does not verify ($0)"
    Call LogLine
    Delete $4
    Goto missing
  ${EndIf}
  DetailPrint "Die Microsoft Edge WebView2 Runtime wird installiert …"
  ExecWait '"$4" /silent /install' $0
  Delete $4
  Call FindWebView2
  ${If} $0 != ""
    Push "WebView2 runtime $0 installed"
    Call LogLine
    Return
  ${EndIf}
  Push "WebView2 runtime still missing after its installer ran"
  Call LogLine
  missing:
  Push "${TEXT_WEBVIEW2_MISSING}"
  Call LogLine
  DetailPrint "${TEXT_WEBVIEW2_MISSING}"
  MessageBox MB_ICONEXCLAMATION "${TEXT_WEBVIEW2_MISSING}" /SD IDOK
FunctionEnd
