; What uninstall removes from the install folder: the files setup put there and those the
; launcher writes beside itself (update/update_files.hpp names them). Anything else a user put
; into the folder stays, and so does the folder then.

!macro VELMORA_REMOVE_FILES
  ; Installed by setup.
  Delete "$INSTDIR\velmora.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\updater.json"
  ; The launcher's update log and its install protocol.
  Delete "$INSTDIR\velmora-update.log"
  Delete "$INSTDIR\velmora-skipped-versions.txt"
  Delete "$INSTDIR\velmora-installing.txt"
  Delete "$INSTDIR\velmora-installing.pid"
  Delete "$INSTDIR\velmora-started"
  Delete "$INSTDIR\notes_hidden.txt"
  ; Leftovers of an update: the download, its staging files, the previous executable, the batch.
  Delete "$INSTDIR\velmora_update.exe"
  Delete "$INSTDIR\velmora_update.exe.part-*"
  Delete "$INSTDIR\velmora.exe.old"
  Delete "$INSTDIR\velmora_apply_update.bat"
!macroend

; The instance lock and its holder's id, deleted once the lock is no longer held.
!macro VELMORA_REMOVE_LOCK_FILES
  Delete "$INSTDIR\${INSTANCE_LOCK}"
  Delete "$INSTDIR\velmora-instance.pid"
  Delete "$INSTDIR\velmora-instance.front"
  ; The uninstaller itself runs from a copy in the temporary folder.
  Delete "$INSTDIR\${UNINSTALLER}"
!macroend
