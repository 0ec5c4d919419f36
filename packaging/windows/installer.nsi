; The per-user installer of Orvik Print Agent (NSIS 3, 64-bit, Unicode).
; Built by scripts/windows/package.sh:
;   makensis -DVERSION=x.y.z -DSTAGE=<folder with the files> -DOUTFILE=<setup.exe> installer.nsi
; STAGE holds OrvikPrintAgent.exe, orvik-impose.exe and orvik-print-agent.ico.
;
; An installed agent is stopped through its own update mode before any file
; is touched (--prepare-update). Exit codes, interactive and silent (/S):
;    0  installed (or removed)
;    1  cancelled by the user
;    2  aborted for another reason (see the installer's log)
;   10  the installed agent is still printing or preparing; nothing changed
;   20  the installed agent could not be checked; nothing changed
;   21  the installed agent could not be stopped; it was started again
;   30  a file of the installed agent is still in use; nothing changed
; /WAIT=<seconds> (default 30) is how long the installed agent may take to
; finish its printing and preparation before the run gives up with 10.
; The uninstaller removes the data directory too with /PURGE (silent) or the
; "remove my documents and print history" box.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!ifndef VERSION | STAGE | OUTFILE
  !error "define VERSION, STAGE and OUTFILE"
!endif

!define PRODUCT "Orvik Print Agent"
!define PUBLISHER "Orvik"
!define AGENT_EXE "OrvikPrintAgent.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvikPrintAgent"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "OrvikPrintAgent"
!define DATA_FOLDER "OrvikPrintAgent"
!define DEFAULT_UPDATE_TIMEOUT 30

!define EXIT_BUSY 10
!define EXIT_CHECK_FAILED 20
!define EXIT_STOP_FAILED 21
!define EXIT_FILE_IN_USE 30

!ifdef SIGN_COMMAND
  !uninstfinalize '"${SIGN_COMMAND}" "%1"'
!endif

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (C) ${PUBLISHER}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "Sections.nsh"

!define MUI_ICON "${STAGE}\orvik-print-agent.ico"
!define MUI_UNICON "${STAGE}\orvik-print-agent.ico"
!define MUI_ABORTWARNING
!define MUI_LANGDLL_REGISTRY_ROOT HKCU
!define MUI_LANGDLL_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MUI_LANGDLL_REGISTRY_VALUENAME "InstallerLanguage"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Arabic"

LangString AgentBusy ${LANG_ENGLISH} "Orvik Print Agent is still printing or preparing a document. Wait until it has finished, then choose Retry."
LangString AgentBusy ${LANG_ARABIC} "ما زال Orvik Print يطبع أو يجهّز مستنداً. انتظر حتى ينتهي ثم اختر إعادة المحاولة."
LangString CheckFailed ${LANG_ENGLISH} "The installed Orvik Print Agent could not be checked, so nothing was changed:"
LangString CheckFailed ${LANG_ARABIC} "تعذر فحص Orvik Print المثبّت، فلم يتغير شيء:"
LangString StopFailed ${LANG_ENGLISH} "The installed Orvik Print Agent could not be stopped; it was started again and nothing was changed:"
LangString StopFailed ${LANG_ARABIC} "تعذر إيقاف Orvik Print المثبّت؛ أعيد تشغيله ولم يتغير شيء:"
LangString FileInUse ${LANG_ENGLISH} "A file of Orvik Print Agent is still in use, so nothing was changed:"
LangString FileInUse ${LANG_ARABIC} "ما زال أحد ملفات Orvik Print قيد الاستخدام، فلم يتغير شيء:"
LangString PurgeSection ${LANG_ENGLISH} "Remove my documents and print history"
LangString PurgeSection ${LANG_ARABIC} "إزالة مستنداتي وسجل الطباعة"
LangString ProgramSection ${LANG_ENGLISH} "Orvik Print Agent"
LangString ProgramSection ${LANG_ARABIC} "Orvik Print Agent"

Var ExitCode
Var UpdateTimeout

; Stops the agent installed in $INSTDIR through its update mode. Returns
; with $ExitCode 0 when it is stopped or not installed; otherwise it has told
; the user (or the log) why and set $ExitCode to the code to exit with.
!macro STOP_INSTALLED_AGENT prefix
Function ${prefix}StopInstalledAgent
  StrCpy $ExitCode 0
  ${IfNot} ${FileExists} "$INSTDIR\${AGENT_EXE}"
    Return
  ${EndIf}
  InitPluginsDir
  ${${prefix}GetParameters} $0
  ClearErrors
  ${${prefix}GetOptions} $0 "/WAIT=" $UpdateTimeout
  ${If} ${Errors}
  ${OrIf} $UpdateTimeout == ""
    StrCpy $UpdateTimeout ${DEFAULT_UPDATE_TIMEOUT}
  ${EndIf}
  ; The installed agent's update mode, run from a copy: its own image
  ; would keep the installed file busy.
  CopyFiles /SILENT "$INSTDIR\${AGENT_EXE}" "$PLUGINSDIR\orvik-prepare-update.exe"
  retry:
  Delete "$PLUGINSDIR\update-result.json"
  DetailPrint "$INSTDIR\${AGENT_EXE} --prepare-update"
  ClearErrors
  ExecWait '"$PLUGINSDIR\orvik-prepare-update.exe" --prepare-update --target-exe "$INSTDIR\${AGENT_EXE}" --timeout $UpdateTimeout --result-file "$PLUGINSDIR\update-result.json"' $0
  ${If} ${Errors}
    StrCpy $0 ${EXIT_CHECK_FAILED}
  ${EndIf}
  StrCpy $1 ""
  ClearErrors
  FileOpen $2 "$PLUGINSDIR\update-result.json" r
  ${IfNot} ${Errors}
    FileRead $2 $1
    FileClose $2
    ${${prefix}WordFind} $1 '"message": "' "+1}" $3
    ${If} $3 != $1
      StrCpy $1 $3 -2
    ${EndIf}
  ${EndIf}
  DetailPrint "update mode: $0 $1"
  ${If} $0 == 0
    Return
  ${ElseIf} $0 == ${EXIT_BUSY}
    DetailPrint "$(AgentBusy)"
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(AgentBusy)" /SD IDCANCEL IDRETRY retry
    StrCpy $ExitCode ${EXIT_BUSY}
  ${ElseIf} $0 == ${EXIT_STOP_FAILED}
    Exec '"$INSTDIR\${AGENT_EXE}"'
    DetailPrint "$(StopFailed) $1"
    MessageBox MB_OK|MB_ICONSTOP "$(StopFailed)$\r$\n$1" /SD IDOK
    StrCpy $ExitCode ${EXIT_STOP_FAILED}
  ${Else}
    DetailPrint "$(CheckFailed) $1"
    MessageBox MB_OK|MB_ICONSTOP "$(CheckFailed)$\r$\n$1" /SD IDOK
    StrCpy $ExitCode ${EXIT_CHECK_FAILED}
  ${EndIf}
FunctionEnd

; Sets $ExitCode to EXIT_FILE_IN_USE when $0, an existing file, cannot be
; opened without sharing: a file that another process holds is never
; replaced or removed.
Function ${prefix}CheckNotInUse
  ${If} ${FileExists} $0
    System::Call 'kernel32::CreateFileW(w r0, i 0xC0000000, i 0, p 0, i 3, i 0, p 0) p .r1'
    ${If} $1 P= -1
      DetailPrint "$(FileInUse) $0"
      MessageBox MB_OK|MB_ICONSTOP "$(FileInUse)$\r$\n$0" /SD IDOK
      StrCpy $ExitCode ${EXIT_FILE_IN_USE}
    ${Else}
      System::Call 'kernel32::CloseHandle(p r1)'
    ${EndIf}
  ${EndIf}
FunctionEnd

Function ${prefix}CheckFilesNotInUse
  StrCpy $0 "$INSTDIR\${AGENT_EXE}"
  Call ${prefix}CheckNotInUse
  ${If} $ExitCode == 0
    StrCpy $0 "$INSTDIR\orvik-impose.exe"
    Call ${prefix}CheckNotInUse
  ${EndIf}
FunctionEnd
!macroend
!insertmacro STOP_INSTALLED_AGENT ""
!insertmacro STOP_INSTALLED_AGENT "un."

; Ends the run with $ExitCode, leaving everything as it was.
!macro QUIT_WITH_EXIT_CODE
  SetErrorLevel $ExitCode
  Quit
!macroend

Function .onInit
  SetShellVarContext current
  !insertmacro MUI_LANGDLL_DISPLAY
FunctionEnd

Section "$(ProgramSection)" SectionProgram
  SectionIn RO
  SetShellVarContext current
  Call StopInstalledAgent
  ${If} $ExitCode == 0
    Call CheckFilesNotInUse
  ${EndIf}
  ${If} $ExitCode != 0
    !insertmacro QUIT_WITH_EXIT_CODE
  ${EndIf}

  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=${AGENT_EXE}" "${STAGE}\${AGENT_EXE}"
  File "${STAGE}\orvik-impose.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\${AGENT_EXE}"'
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${AGENT_EXE}" "" "$INSTDIR\${AGENT_EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${AGENT_EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; The new agent starts as the user who runs the installer; at logon the
  ; Run value starts it.
  Exec '"$INSTDIR\${AGENT_EXE}"'
SectionEnd

Section "un.$(ProgramSection)" SectionUninstall
  SectionIn RO
  SetShellVarContext current
  Call un.StopInstalledAgent
  ${If} $ExitCode == 0
    Call un.CheckFilesNotInUse
  ${EndIf}
  ${If} $ExitCode != 0
    !insertmacro QUIT_WITH_EXIT_CODE
  ${EndIf}

  Delete "$INSTDIR\${AGENT_EXE}"
  Delete "$INSTDIR\orvik-impose.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; The agent's default data directory: jobs.db, uploaded documents, spool.
Section /o "un.$(PurgeSection)" SectionPurge
  RMDir /r "$LOCALAPPDATA\${DATA_FOLDER}"
SectionEnd

Function un.onInit
  SetShellVarContext current
  !insertmacro MUI_UNGETLANGUAGE
  ${un.GetParameters} $0
  ClearErrors
  ${un.GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SectionPurge}
  ${EndIf}
FunctionEnd
