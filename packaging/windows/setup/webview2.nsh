; The Microsoft Edge WebView2 runtime (Evergreen), which velmora.exe needs to show its page.
;
; The runtime registers its version as the value "pv" under EdgeUpdate\Clients\{GUID}: machine-wide
; under HKLM, per user under HKCU, each in the 32-bit or the 64-bit registry view depending on the
; installer that put it there. A missing, empty or "0.0.0.0" value means not installed. A runtime
; older than the SDK's target (WEBVIEW2_TARGET, the SDK's CORE_WEBVIEW_TARGET_PRODUCT_VERSION)
; lacks what velmora.exe was built against: setup updates it as it installs a missing one.

!include "WordFunc.nsh"

!ifndef WEBVIEW2_TARGET
  !error "WEBVIEW2_TARGET (the WebView2 SDK's target runtime version) must be defined"
!endif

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
; The common name in the certificate that signs Microsoft's bootstrapper.
!define WEBVIEW2_SIGNER "Microsoft Corporation"

!define TEXT_WEBVIEW2_OUTDATED "Die Microsoft Edge WebView2 Runtime ist veraltet (Version $0) \
und konnte nicht aktualisiert werden. Velmora ist installiert, braucht aber mindestens Version \
${WEBVIEW2_TARGET}. Bitte laden Sie die Runtime von ${WEBVIEW2_PAGE} herunter und installieren \
Sie sie."

!macro WEBVIEW2_LOOK root key
  ReadRegStr $1 ${root} "${key}\${WEBVIEW2_CLIENT}" "pv"
  ${If} $1 != ""
  ${AndIf} $1 != "0.0.0.0"
    ${VersionCompare} $1 "$0" $2
    ${IfThen} $0 == "" ${|} StrCpy $2 1 ${|}
    ${IfThen} $2 == 1 ${|} StrCpy $0 $1 ${|}
  ${EndIf}
!macroend

; $0: the newest registered runtime version, or "" when none is registered in any of the four
; places. $1: "old" when that version is older than WEBVIEW2_TARGET, else "".
Function FindWebView2
  Push $2
  StrCpy $0 ""
  SetRegView 64
  !insertmacro WEBVIEW2_LOOK HKLM "SOFTWARE"
  !insertmacro WEBVIEW2_LOOK HKCU "Software"
  SetRegView 32
  !insertmacro WEBVIEW2_LOOK HKLM "SOFTWARE"
  !insertmacro WEBVIEW2_LOOK HKCU "Software"
  SetRegView default
  StrCpy $1 ""
  ${If} $0 != ""
    ${VersionCompare} $0 "${WEBVIEW2_TARGET}" $2
    ${IfThen} $2 == 2 ${|} StrCpy $1 "old" ${|}
  ${EndIf}
  Pop $2
FunctionEnd

; Opens the downloaded bootstrapper and checks that very file, which stays open until the caller
; has run it: read and execute are shared, writing, replacing and renaming are not, so the file
; that runs is the file that was checked. Its Authenticode signature must verify and chain to a
; root the system trusts (WinVerifyTrust on the open file, no user interface, no revocation
; check), and its signer must be Microsoft (the common name of the signing certificate is
; "Microsoft Corporation", compared exactly). In: the file's path on the stack. Out: $0 "" when
; accepted, else why not (for the log); $1 the open file, or -1 when it could not be opened.
Function CheckBootstrapper
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  Push $R7
  StrCpy $0 ""
  ; GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING.
  System::Call 'kernel32::CreateFileW(w R0, i 0x80000000, i 1, p 0, i 3, i 0x80, p 0) p .r1 ?e'
  Pop $R5
  ${If} $1 P= -1
    StrCpy $0 "it cannot be opened (error $R5)"
    Goto checked
  ${EndIf}
  ; WINTRUST_FILE_INFO and WINTRUST_DATA as laid out for 64-bit Windows (pointers on 8 bytes).
  System::Call '*(&w${NSIS_MAX_STRLEN} R0) p .R1'
  System::Call '*(i 32, i 0, p R1, p r1, p 0) p .R2'
  ; cbStruct, pad, policy data, SIP data, WTD_UI_NONE, WTD_REVOKE_NONE, WTD_CHOICE_FILE, pad,
  ; the file, WTD_STATEACTION_VERIFY (the signer is read from the state it keeps), pad, state,
  ; URL, provider flags, UI context, settings.
  System::Call '*(i 88, i 0, p 0, p 0, i 2, i 0, i 1, i 0, p R2, i 1, i 0, p 0, p 0, i 0, i 0, \
      p 0) p .R3'
  System::Call '*(&g16 "${WINTRUST_ACTION_GENERIC_VERIFY_V2}") p .R4'
  System::Call 'wintrust::WinVerifyTrust(p -1, p R4, p R3) i .R5'
  ${If} $R5 <> 0
    StrCpy $0 "its Authenticode signature does not verify ($R5)"
  ${Else}
    ; The state (hWVTStateData) -> the provider's data -> the first signer -> its certificate
    ; (CRYPT_PROVIDER_CERT.pCert) -> the common name (CERT_NAME_ATTR_TYPE, "2.5.4.3").
    StrCpy $R7 ""
    System::Call '*$R3(i, i, p, p, i, i, i, i, p, i, i, p .R6)'
    System::Call 'wintrust::WTHelperProvDataFromStateData(p R6) p .R6'
    ${If} $R6 P<> 0
      System::Call 'wintrust::WTHelperGetProvSignerFromChain(p R6, i 0, i 0, i 0) p .R6'
    ${EndIf}
    ${If} $R6 P<> 0
      System::Call 'wintrust::WTHelperGetProvCertFromChain(p R6, i 0) p .R6'
    ${EndIf}
    ${If} $R6 P<> 0
      System::Call '*$R6(i, i, p .R6)'
      System::Call 'crypt32::CertGetNameStringW(p R6, i 3, i 0, m "2.5.4.3", w .R7, \
          i ${NSIS_MAX_STRLEN})'
    ${EndIf}
    ${If} $R7 S!= "${WEBVIEW2_SIGNER}"
      StrCpy $0 "signed by $R7, not ${WEBVIEW2_SIGNER}"
    ${EndIf}
  ${EndIf}
  ; WTD_STATEACTION_CLOSE frees what the check kept.
  System::Call '*$R3(i 88, i 0, p 0, p 0, i 2, i 0, i 1, i 0, p R2, i 2)'
  System::Call 'wintrust::WinVerifyTrust(p -1, p R4, p R3) i'
  System::Free $R4
  System::Free $R3
  System::Free $R2
  System::Free $R1
  checked:
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; Installs the runtime when it is missing or older than the SDK's target: downloads the
; bootstrapper, runs it silently when its signature holds and names Microsoft, and looks again.
; When that fails the user is told in German and setup goes on: velmora.exe itself says at each
; start what is missing.
Function EnsureWebView2
  Call FindWebView2
  ${If} $0 != ""
  ${AndIf} $1 == ""
    DetailPrint "Microsoft Edge WebView2 Runtime $0 gefunden."
    Return
  ${EndIf}
  ${If} $0 != ""
    Push "WebView2 runtime $0 is older than ${WEBVIEW2_TARGET}"
    Call LogLine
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
  Call CheckBootstrapper
  ${If} $0 != ""
    ${If} $1 P<> -1
      System::Call 'kernel32::CloseHandle(p r1)'
    ${EndIf}
    Push "WebView2 bootstrapper refused: $0"
    Call LogLine
    Delete $4
    Goto missing
  ${EndIf}
  DetailPrint "Die Microsoft Edge WebView2 Runtime wird installiert …"
  ; The file checked is still held open ($1): nothing can have taken its place.
  ExecWait '"$4" /silent /install' $0
  System::Call 'kernel32::CloseHandle(p r1)'
  Delete $4
  Call FindWebView2
  ${If} $0 != ""
  ${AndIf} $1 == ""
    Push "WebView2 runtime $0 installed"
    Call LogLine
    Return
  ${ElseIf} $0 != ""
    Push "WebView2 runtime $0 still older than ${WEBVIEW2_TARGET} after its installer ran"
  ${Else}
    Push "WebView2 runtime still missing after its installer ran"
  ${EndIf}
  Call LogLine
  missing:
  Call FindWebView2
  ${If} $0 != ""
    Push "${TEXT_WEBVIEW2_OUTDATED}"
    Call LogLine
    DetailPrint "${TEXT_WEBVIEW2_OUTDATED}"
    MessageBox MB_ICONEXCLAMATION "${TEXT_WEBVIEW2_OUTDATED}" /SD IDOK
  ${Else}
    Push "${TEXT_WEBVIEW2_MISSING}"
    Call LogLine
    DetailPrint "${TEXT_WEBVIEW2_MISSING}"
    MessageBox MB_ICONEXCLAMATION "${TEXT_WEBVIEW2_MISSING}" /SD IDOK
  ${EndIf}
FunctionEnd
