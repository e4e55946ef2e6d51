; Voxtari's per-user setup program, built by CMake (installer/windows) with
; makensis from Debian's nsis package. It needs no administrator: everything
; it writes is the user's own (the program folder under
; %LOCALAPPDATA%\Programs, a Start-menu entry, the uninstall entry in HKCU).
;
; Arguments, besides NSIS's own /S (silent) and /D=FOLDER:
;   /P   passive: asks nothing; only the progress is shown, and the window
;        closes by itself (what the program's update passes)
;   /R   starts the program once installed (the update ends the running one
;        before this starts and leaves starting it again to us)
;   /NS  makes no shortcut (an update keeps what the user has)
; The uninstaller asks whether to remove the settings and history too;
; silent (/S) it keeps them unless /DELETEUSERDATA is given as well. The
; speech models stay: they live in the model hub's cache, which other
; programs share (hub/hub_settings.cpp).
;
; Defines from the build: VERSION (1.2.3), PROGRAM and CLI (the two .exe
; files), ICON, OUTFILE.

; A 64-bit setup program for the 64-bit programs: Windows on x86-64 need
; not carry 32-bit support for it (nor does wine here).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Voxtari"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "Voxtari"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\Voxtari"
ShowInstDetails nevershow
ShowUninstDetails nevershow
BrandingText "Voxtari ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1041 "ProductName" "Voxtari"
VIAddVersionKey /LANG=1041 "CompanyName" "Voxtari"
VIAddVersionKey /LANG=1041 "FileDescription" "Voxtari セットアップ"
VIAddVersionKey /LANG=1041 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1041 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1041 "LegalCopyright" "© Voxtari"
VIAddVersionKey /LANG=1033 "ProductName" "Voxtari"
VIAddVersionKey /LANG=1033 "CompanyName" "Voxtari"
VIAddVersionKey /LANG=1033 "FileDescription" "Voxtari setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "© Voxtari"

LoadLanguageFile "${NSISDIR}\Contrib\Language files\Japanese.nlf"
LoadLanguageFile "${NSISDIR}\Contrib\Language files\English.nlf"

LangString RemoveUserData 1041 "設定と履歴も削除しますか?"
LangString RemoveUserData 1033 "Remove the settings and history too?"
LangString StillRunning 1041 "Voxtari が終了するのを待てませんでした。Voxtari を終了してから、もう一度お試しください。"
LangString StillRunning 1033 "Voxtari did not end in time. Quit Voxtari and try again."

Var Passive
Var Restart
Var NoShortcut

Page directory SkipWhenPassive
Page instfiles

UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ${GetParameters} $0
  StrCpy $Passive 0
  StrCpy $Restart 0
  StrCpy $NoShortcut 0
  ClearErrors
  ${GetOptions} $0 "/P" $1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/R" $1
  ${IfNot} ${Errors}
    StrCpy $Restart 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/NS" $1
  ${IfNot} ${Errors}
    StrCpy $NoShortcut 1
  ${EndIf}
  ; Where an earlier setup put the program, unless /D= says otherwise.
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $1 != ""
  ${AndIf} $INSTDIR == "$LOCALAPPDATA\Programs\Voxtari"
    StrCpy $INSTDIR $1
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; The update starts this and then ends the program: its file can be replaced
; once the program has let go of it, which is given a while.
Function WaitForTheProgramToEnd
  ${IfNot} ${FileExists} "$INSTDIR\voxtari.exe"
    Return
  ${EndIf}
  StrCpy $2 0
  ${Do}
    ClearErrors
    FileOpen $3 "$INSTDIR\voxtari.exe" a
    ${IfNot} ${Errors}
      FileClose $3
      Return
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 > 60
      MessageBox MB_OK|MB_ICONEXCLAMATION "$(StillRunning)" /SD IDOK
      Abort
    ${EndIf}
    Sleep 500
  ${Loop}
FunctionEnd

Section "Voxtari"
  SetShellVarContext current
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
  Call WaitForTheProgramToEnd
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=voxtari.exe" "${PROGRAM}"
  File "/oname=voxtari-cli.exe" "${CLI}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ${If} $NoShortcut == 0
    CreateShortcut "$SMPROGRAMS\Voxtari.lnk" "$INSTDIR\voxtari.exe" "" "$INSTDIR\voxtari.exe" 0
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Voxtari"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Voxtari"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\voxtari.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ${If} $Restart == 1
    Exec '"$INSTDIR\voxtari.exe"'
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  ; What the setup wrote, and what the program itself adds for this
  ; install: its start at login.
  Delete "$INSTDIR\voxtari.exe"
  Delete "$INSTDIR\voxtari-cli.exe"
  Delete "$SMPROGRAMS\Voxtari.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "Voxtari"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: files the user put there stay theirs. So does the
  ; folder of per-user programs, unless the setup was the last to use it.
  RMDir "$INSTDIR"
  RMDir "$INSTDIR\.."

  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DELETEUSERDATA" $1
  ${If} ${Errors}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "$(RemoveUserData)" /SD IDNO IDYES remove
    Goto done
  ${EndIf}
  remove:
  ; The settings (roaming) and the history (this machine's).
  RMDir /r "$APPDATA\Voxtari"
  RMDir /r "$LOCALAPPDATA\Voxtari"
  done:
SectionEnd
