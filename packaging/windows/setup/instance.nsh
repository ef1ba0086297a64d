; The install folder's instance lock and the update log, as the launcher keeps them.
;
; A running launcher holds "velmora-instance.lock" open without sharing for its whole life. Setup
; and uninstall take the same lock before they touch a file: while they hold it, no launcher can
; start from the folder, and a running launcher's executable is never replaced or deleted. They
; hold it open for writing but share it for reading, which a launcher never does: a launcher
; that finds the lock taken tells setup at work from another launcher by that, and leaves with a
; message instead of running beside setup.

!define INSTANCE_LOCK "velmora-instance.lock"
!define UPDATE_LOG "velmora-update.log"
; How long a silent run waits for a running launcher to end: 240 steps of 250 ms (60 s).
!define LOCK_WAIT_STEPS 240
!define LOCK_WAIT_MS 250
!define ERROR_SHARING_VIOLATION 32

!define TEXT_RUNNING "Velmora läuft noch. Bitte beenden Sie Velmora und klicken Sie dann auf \
„Wiederholen“."
!define TEXT_STILL_RUNNING "Velmora läuft noch und wurde nach 60 Sekunden nicht beendet. Es \
wurde nichts verändert; bitte beenden Sie Velmora und starten Sie den Vorgang erneut."

; Both the installer and the uninstaller need these; NSIS names uninstaller functions "un.".
Var LockHandle

!macro VELMORA_INSTANCE_FUNCTIONS un

; Appends "[{Unix seconds}] setup: {text}" and a line feed in UTF-8 to the update log, as the
; launcher's own lines read. A log that cannot be written is ignored, as the launcher does.
Function ${un}LogLine
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  System::Call 'kernel32::GetSystemTimeAsFileTime(*l .R1)'
  ; 100 ns steps since 1601 -> whole seconds since 1970.
  System::Int64Op $R1 - 116444736000000000
  Pop $R1
  System::Int64Op $R1 / 10000000
  Pop $R1
  StrCpy $R0 "[$R1] setup: $R0$\n"
  System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w R0, i -1, p 0, i 0, p 0, p 0) i .R3'
  System::Alloc $R3
  Pop $R4
  System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w R0, i -1, p R4, i R3, p 0, p 0)'
  IntOp $R3 $R3 - 1
  ClearErrors
  FileOpen $R2 "$INSTDIR\${UPDATE_LOG}" a
  IfErrors +4
  FileSeek $R2 0 END
  System::Call 'kernel32::WriteFile(p R2, p R4, i R3, *i .R1, p 0)'
  FileClose $R2
  System::Free $R4
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; Tries once to take the lock (uses $0 to $2): $0 is "taken" (held in LockHandle), "running" (a launcher holds
; it) or "none" (the file can be neither opened nor made). GENERIC_WRITE, FILE_SHARE_READ,
; OPEN_ALWAYS: a first install holds the lock too, so that a launcher started from its fresh
; shortcut while the runtime is still being installed does not run beside it.
Function ${un}TryLock
  System::Call 'kernel32::CreateFileW(w "$INSTDIR\${INSTANCE_LOCK}", i 0x40000000, i 1, p 0, \
      i 4, i 0x80, p 0) p .r1 ?e'
  Pop $2
  ${If} $1 P<> -1
    StrCpy $LockHandle $1
    StrCpy $0 "taken"
  ${ElseIf} $2 = ${ERROR_SHARING_VIOLATION}
    StrCpy $0 "running"
  ${Else}
    StrCpy $0 "none"
  ${EndIf}
FunctionEnd

; Waits until no launcher runs from the install folder and keeps the lock until ReleaseLock.
; A launcher that is just ending gets a few seconds; then an interactive run asks the user to
; end Velmora (Retry or Cancel), a silent one waits up to 60 s. Aborts when it still runs.
Function ${un}TakeInstanceLock
  StrCpy $LockHandle -1
  StrCpy $3 0
  ${Do}
    Call ${un}TryLock
    ${IfThen} $0 != "running" ${|} ${ExitDo} ${|}
    ${If} $3 = 0
      Push "Velmora läuft noch; warte auf das Ende"
      Call ${un}LogLine
    ${EndIf}
    IntOp $3 $3 + 1
    ${If} $3 > ${LOCK_WAIT_STEPS}
      Push "${TEXT_STILL_RUNNING}"
      Call ${un}LogLine
      DetailPrint "${TEXT_STILL_RUNNING}"
      MessageBox MB_ICONSTOP "${TEXT_STILL_RUNNING}" /SD IDOK
      SetErrorLevel 2
      Abort
    ${EndIf}
    ${If} $3 = 20
    ${AndIfNot} ${Silent}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${TEXT_RUNNING}" IDRETRY retry
      SetErrorLevel 2
      Abort
      retry:
      StrCpy $3 1
    ${EndIf}
    Sleep ${LOCK_WAIT_MS}
  ${Loop}
FunctionEnd

; Closes the lock (before the lock file itself is deleted, and at the end of setup).
Function ${un}ReleaseLock
  ${If} $LockHandle P<> -1
    System::Call 'kernel32::CloseHandle(p $LockHandle)'
    StrCpy $LockHandle -1
  ${EndIf}
FunctionEnd
!macroend
