; Files in use while the product is installed over or removed, for the
; NSIS installer CPack makes (included through CPACK_NSIS_DEFINES).
;
; A loaded DLL or a running program cannot be written or deleted on
; Windows, but it can be renamed on its volume. So the installer renames
; every file of bin\ that cannot be opened for writing aside, to
; <name>.old-<n>, before it writes the package's files: every process
; started from then on gets the new file, and the running ones keep the
; old one. An aside file is deleted at once when nothing holds it any more,
; else scheduled for deletion at the next restart; every installer and
; uninstaller run deletes the ones left by an earlier run that it can.
; The uninstaller removes every file of the installation, scheduling those
; in use, and with them the folders.
;
; Exit codes: 0 everything in place (or removed); 3010 a restart is needed
; to finish (the Windows installers' "success, restart required"); 2 a
; file could not be put in place, said in the log. What happened goes to
; the log, $TEMP\kestrin-gemx-setup.log, a line an event.

!include StrFunc.nsh
${StrLoc}

Var KestrinLog

; Appends a line to the log.
!macro KestrinLogLine text
  FileOpen $KestrinLog "$TEMP\kestrin-gemx-setup.log" a
  FileSeek $KestrinLog 0 END
  FileWrite $KestrinLog "${text}$\r$\n"
  FileClose $KestrinLog
!macroend

; Deletes the aside files of bin\ now, scheduling for the next restart
; those still in use (which sets the reboot flag).
!macro KestrinCleanAsides tag
  Push $R0
  Push $R1
  FindFirst $R0 $R1 "$INSTDIR\bin\*.old-*"
  kestrin_clean_loop_${tag}:
    StrCmp $R1 "" kestrin_clean_done_${tag}
    ClearErrors
    Delete "$INSTDIR\bin\$R1"
    IfErrors 0 kestrin_clean_next_${tag}
      Delete /REBOOTOK "$INSTDIR\bin\$R1"
      !insertmacro KestrinLogLine "in use, deleted at the next restart: $INSTDIR\bin\$R1"
  kestrin_clean_next_${tag}:
    FindNext $R0 $R1
    Goto kestrin_clean_loop_${tag}
  kestrin_clean_done_${tag}:
  FindClose $R0
  Pop $R1
  Pop $R0
!macroend

; Renames back the files this run set aside, before it gives up: each
; aside file whose own name is free again. The installation is then as it
; was before the run.
!macro KestrinRestoreAsides
  Push $R4
  Push $R5
  Push $R6
  Push $R7
  FindFirst $R4 $R5 "$INSTDIR\bin\*.old-*"
  kestrin_restore_loop:
    StrCmp $R5 "" kestrin_restore_done
    ${StrLoc} $R6 "$R5" ".old-" ">"
    StrCpy $R7 "$R5" $R6
    IfFileExists "$INSTDIR\bin\$R7" kestrin_restore_next
    Rename "$INSTDIR\bin\$R5" "$INSTDIR\bin\$R7"
    !insertmacro KestrinLogLine "renamed back: $INSTDIR\bin\$R7"
  kestrin_restore_next:
    FindNext $R4 $R5
    Goto kestrin_restore_loop
  kestrin_restore_done:
  FindClose $R4
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
!macroend

; Renames aside every file of bin\ that cannot be opened for writing (a
; loaded library, a running program), so that the package's file can be
; put at its name. A file that can be neither written nor renamed fails
; the installation.
!macro KestrinSetAsideInUse
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  FindFirst $R0 $R1 "$INSTDIR\bin\*.*"
  kestrin_aside_loop:
    StrCmp $R1 "" kestrin_aside_done
    StrCmp $R1 "." kestrin_aside_next
    StrCmp $R1 ".." kestrin_aside_next
    IfFileExists "$INSTDIR\bin\$R1\*.*" kestrin_aside_next
    ; An aside file of an earlier run, still in use, stays as it is.
    ${StrLoc} $R3 "$R1" ".old-" ">"
    StrCmp $R3 "" 0 kestrin_aside_next
    ClearErrors
    FileOpen $R2 "$INSTDIR\bin\$R1" a
    IfErrors kestrin_aside_in_use
    FileClose $R2
    Goto kestrin_aside_next
  kestrin_aside_in_use:
    StrCpy $R3 1
    kestrin_aside_name:
      IfFileExists "$INSTDIR\bin\$R1.old-$R3" 0 kestrin_aside_rename
      IntOp $R3 $R3 + 1
      Goto kestrin_aside_name
    kestrin_aside_rename:
    ClearErrors
    Rename "$INSTDIR\bin\$R1" "$INSTDIR\bin\$R1.old-$R3"
    IfErrors 0 kestrin_aside_renamed
      !insertmacro KestrinLogLine "cannot be replaced, nor renamed aside: $INSTDIR\bin\$R1"
      FindClose $R0
      !insertmacro KestrinRestoreAsides
      SetErrorLevel 2
      Abort "$INSTDIR\bin\$R1 is in use and cannot be renamed aside; see $TEMP\kestrin-gemx-setup.log"
    kestrin_aside_renamed:
    !insertmacro KestrinLogLine "in use, renamed aside: $INSTDIR\bin\$R1 to $R1.old-$R3"
  kestrin_aside_next:
    FindNext $R0 $R1
    Goto kestrin_aside_loop
  kestrin_aside_done:
  FindClose $R0
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
!macroend

; Puts the package's files in place; one that cannot be written fails the
; installation, never a success with an old file left.
!macro KestrinPutFilesInPlace source
  ClearErrors
  File /r "${source}\*.*"
  IfErrors 0 kestrin_placed
    !insertmacro KestrinLogLine "a file of the package could not be put in place in $INSTDIR"
    SetErrorLevel 2
    Abort "a file of the package could not be put in place in $INSTDIR; see $TEMP\kestrin-gemx-setup.log"
  kestrin_placed:
  !insertmacro KestrinLogLine "installed: $INSTDIR"
!macroend

; Removes the installation's folders, scheduling for the next restart the
; files still in use and, after them, the folders. The uninstaller itself
; goes as CPack's uninstaller removes it: at once when it runs from its
; copy (Uninstall.exe /S); run in place (Uninstall.exe /S _?=<folder>, to
; learn its exit code), it is left for its caller to delete.
!macro KestrinRemoveInUse
  RMDir /r /REBOOTOK "$INSTDIR\bin"
  RMDir /r /REBOOTOK "$INSTDIR\lib"
  RMDir /r /REBOOTOK "$INSTDIR\include"
  IfRebootFlag 0 kestrin_removed
    RMDir /REBOOTOK "$INSTDIR"
    !insertmacro KestrinLogLine "files in use, removed at the next restart: $INSTDIR"
    Goto kestrin_remove_done
  kestrin_removed:
    !insertmacro KestrinLogLine "removed: $INSTDIR"
  kestrin_remove_done:
!macroend

Function .onInstSuccess
  IfRebootFlag 0 +2
    SetErrorLevel 3010
FunctionEnd

Function un.onUninstSuccess
  IfRebootFlag 0 +2
    SetErrorLevel 3010
FunctionEnd
