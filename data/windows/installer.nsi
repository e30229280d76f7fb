; The Windows installer: Tallyspot-<version>-setup.exe, made by scripts/build-windows-installer
; from the same stage folder as the portable zip.
;
; It installs for the current user by default, without administrator rights, into the user's own
; programs folder (%LOCALAPPDATA%\Programs\Tallyspot); for all users into Program Files, asking
; for administrator rights only then. Command line, for administrators:
;   /S                 silent: no window, every question answered with its default
;   /CurrentUser       install for the current user (the default)
;   /AllUsers          install for all users; silent, the installer must already run elevated
;   /DesktopShortcut   also put a shortcut on the desktop
;   /WAIT=<seconds>    silent: how long to wait for a running Tallyspot to be closed (120)
;   /D=<folder>        the install folder; last on the line, unquoted, as NSIS wants it
; The uninstaller (Uninstall.exe in the install folder) takes /S and /WAIT= too.
;
; Defines from the command line: VERSION (as the program has it), VERSION4 (four numbers, for
; the file's version resource) and FILES (the list made by tools/nsis_files.py, which also
; defines the paths and the size).

Unicode true
Target amd64-unicode
; Without asking for rights: the per-user install needs none, and Windows would otherwise treat
; a program named "setup" as one to elevate on sight.
RequestExecutionLevel user
ManifestSupportedOS all
ManifestDPIAware true
SetCompressor /SOLID /FINAL lzma
; Files keep no build-time dates inside the installer: two builds of the same files are the same
; bytes, and installed files are dated when they are installed.
SetDateSave off
CRCCheck on

!include "${FILES}"
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh
!include x64.nsh

!define PRODUCT "Tallyspot"
!define PUBLISHER "The Tallyspot developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tallyspot"
; ERROR_SHARING_VIOLATION: the program stayed open and its files could not be replaced.
!define EXIT_PROGRAM_RUNNING 32
; ERROR_ELEVATION_REQUIRED: an install or removal for all users without administrator rights.
!define EXIT_NEEDS_ADMIN 740

Name "${PRODUCT} ${VERSION}"
OutFile "${TALLYSPOT_OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Free software under the GNU General Public License, version 3 or later"

Var Mode                ; CurrentUser or AllUsers
Var ModeFromCommandLine ; 1 when /AllUsers or /CurrentUser was given
Var DirFromCommandLine  ; 1 when /D= was given: the folder is then never changed for the user
Var Elevated            ; 1 in the copy started with administrator rights from the mode page
Var WaitSeconds
Var RadioCurrentUser
Var RadioAllUsers

!define MUI_ICON "${TALLYSPOT_ICON}"
!define MUI_UNICON "${TALLYSPOT_ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenElevated
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenElevated
; The GPL asks nothing of the person who only uses the program: the page informs, it has no
; "I Agree" to extract.
!define MUI_LICENSEPAGE_TEXT_TOP "Tallyspot is free software under the GNU General Public License, version 3 or later:"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "The licence lets you use, study, share and change Tallyspot. It sets conditions only for passing it on. Click Next to continue."
!define MUI_LICENSEPAGE_BUTTON "&Next >"
!insertmacro MUI_PAGE_LICENSE "${TALLYSPOT_STAGE}/LICENSE.txt"
Page custom ModePage ModePageLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\Tallyspot.exe"
!define MUI_FINISHPAGE_RUN_TEXT "&Start Tallyspot"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishPageShow
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Waits until Tallyspot.exe in the install folder can be opened for writing, which Windows
; refuses while the program runs from it: replacing or deleting its files would fail half-way.
; With a window the user is asked to close it; silent, it waits $WaitSeconds, then gives up
; with EXIT_PROGRAM_RUNNING before anything was changed.
!macro WAIT_UNTIL_CLOSED PREFIX
Function ${PREFIX}WaitUntilClosed
  StrCpy $R1 0
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\Tallyspot.exe"
      Return
    ${EndIf}
    ClearErrors
    FileOpen $R0 "$INSTDIR\Tallyspot.exe" a
    ${IfNot} ${Errors}
      FileClose $R0
      Return
    ${EndIf}
    ${If} ${Silent}
      ${If} $R1 >= $WaitSeconds
        SetErrorLevel ${EXIT_PROGRAM_RUNNING}
        Quit
      ${EndIf}
      Sleep 1000
      IntOp $R1 $R1 + 1
    ${Else}
      ${If} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Tallyspot is running from $INSTDIR.$\r$\n$\r$\nClose Tallyspot, then choose Retry to go on." IDCANCEL`
        SetErrorLevel ${EXIT_PROGRAM_RUNNING}
        Quit
      ${EndIf}
    ${EndIf}
  ${Loop}
FunctionEnd
!macroend
!insertmacro WAIT_UNTIL_CLOSED ""
!insertmacro WAIT_UNTIL_CLOSED "un."

!macro READ_WAIT_OPTION
  StrCpy $WaitSeconds 120
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/WAIT=" $R1
  ${IfNot} ${Errors}
    IntOp $WaitSeconds $R1 + 0
  ${EndIf}
!macroend

; True when this process has administrator rights now (with UAC, an administrator's programs run
; without them until elevated).
!macro IS_ADMIN RESULT
  UserInfo::GetAccountType
  Pop ${RESULT}
!macroend

; The folder, Start menu and registry hive of one install mode. An install of the same mode
; already there gives its folder, so that a newer version replaces it in place.
Function UseCurrentUser
  StrCpy $Mode CurrentUser
  SetShellVarContext current
  ${If} $DirFromCommandLine != 1
    ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $R0 == ""
      GetKnownFolderPath $R0 {5CD7AEE2-2219-4A67-B85D-6C9CE15660CB} ; FOLDERID_UserProgramFiles
      ${If} $R0 == ""
        StrCpy $R0 "$LOCALAPPDATA\Programs"
      ${EndIf}
      StrCpy $R0 "$R0\${PRODUCT}"
    ${EndIf}
    StrCpy $INSTDIR $R0
  ${EndIf}
FunctionEnd

Function UseAllUsers
  StrCpy $Mode AllUsers
  SetShellVarContext all
  ${If} $DirFromCommandLine != 1
    ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $R0 == ""
      StrCpy $R0 "$PROGRAMFILES64\${PRODUCT}"
    ${EndIf}
    StrCpy $INSTDIR $R0
  ${EndIf}
FunctionEnd

Section "Tallyspot" SecProgram
  SectionIn RO
  Call WaitUntilClosed
  ; A version already installed in this folder is removed first by its own uninstaller, which
  ; knows its files: a file that this version no longer ships does not stay behind, unknown to
  ; the new uninstaller. Run in place (_?=), the uninstaller waits until it is done.
  ${If} ${FileExists} "$INSTDIR\Uninstall.exe"
    DetailPrint "Removing the version installed before"
    ExecWait '"$INSTDIR\Uninstall.exe" /S _?=$INSTDIR'
  ${EndIf}

  !insertmacro TALLYSPOT_INSTALL_FILES
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The Start menu entry; the program starts in its own folder.
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Tallyspot.exe" "" \
    "$INSTDIR\Tallyspot.exe" 0 SW_SHOWNORMAL "" "Count objects on pictures"

  ; Settings > Apps and Programs and Features read these. SHCTX is HKLM for all users, HKCU
  ; for the current user (SetShellVarContext in UseAllUsers / UseCurrentUser).
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Tallyspot.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ; The shipped files and the uninstaller, in KiB.
  IntOp $R0 ${TALLYSPOT_FILES_KIB} + 0
  ${GetSize} "$INSTDIR" "/M=Uninstall.exe /S=0K /G=0" $R1 $R2 $R3
  IntOp $R0 $R0 + $R1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $R0
SectionEnd

Section /o "Desktop shortcut" SecDesktop
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\Tallyspot.exe" "" \
    "$INSTDIR\Tallyspot.exe" 0 SW_SHOWNORMAL "" "Count objects on pictures"
SectionEnd

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "Tallyspot needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  ; /D= is applied before this: an $INSTDIR set here came from the command line.
  ${If} $INSTDIR != ""
    StrCpy $DirFromCommandLine 1
  ${EndIf}
  !insertmacro READ_WAIT_OPTION
  ${GetParameters} $R0
  StrCpy $Mode CurrentUser
  ; Offered in the window as the mode already installed, when only the all-users one is.
  ReadRegStr $R1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $R2 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R1 == ""
  ${AndIf} $R2 != ""
  ${AndIfNot} ${Silent}
    StrCpy $Mode AllUsers
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/AllUsers" $R1
  ${IfNot} ${Errors}
    StrCpy $Mode AllUsers
    StrCpy $ModeFromCommandLine 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/CurrentUser" $R1
  ${IfNot} ${Errors}
    StrCpy $Mode CurrentUser
    StrCpy $ModeFromCommandLine 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/Elevated" $R1
  ${IfNot} ${Errors}
    StrCpy $Elevated 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/DesktopShortcut" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecDesktop} ${SF_SELECTED}
  ${EndIf}

  ${If} $Mode == AllUsers
    !insertmacro IS_ADMIN $R1
    ${If} $R1 != "Admin"
    ${AndIf} ${Silent}
      ; Nobody is there to answer the elevation prompt.
      SetErrorLevel ${EXIT_NEEDS_ADMIN}
      Quit
    ${EndIf}
    ${If} $R1 != "Admin"
    ${AndIf} $ModeFromCommandLine == 1
      ; /AllUsers with a window: the same installer again with administrator rights, where
      ; Windows asks for them. NSIS took /D= off the parameters; it goes last again.
      ${If} $DirFromCommandLine == 1
        StrCpy $R0 "$R0 /D=$INSTDIR"
      ${EndIf}
      ClearErrors
      ExecShell "runas" "$EXEPATH" "$R0"
      ${If} ${Errors}
        MessageBox MB_ICONSTOP "Installing for everyone needs an administrator's permission, which was not given."
        SetErrorLevel ${EXIT_NEEDS_ADMIN}
      ${EndIf}
      Quit
    ${EndIf}
    Call UseAllUsers
  ${Else}
    Call UseCurrentUser
  ${EndIf}

  ; An upgrade keeps the desktop shortcut that the install before it made.
  ${If} ${FileExists} "$DESKTOP\${PRODUCT}.lnk"
    SectionSetFlags ${SecDesktop} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

; The copy started with administrator rights has been through these pages already.
Function SkipWhenElevated
  ${If} $Elevated == 1
    Abort
  ${EndIf}
FunctionEnd

Function ModePage
  ${If} $Elevated == 1
  ${OrIf} $ModeFromCommandLine == 1
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Choose Users" "Choose for whom to install Tallyspot."
  nsDialogs::Create 1018
  Pop $R0
  ${If} $R0 == error
    Abort
  ${EndIf}
  ${NSD_CreateLabel} 0 0 100% 20u "Tallyspot can be installed for you alone, or for everyone who uses this computer."
  Pop $R0
  ${NSD_CreateRadioButton} 0 28u 100% 12u "Only for &me"
  Pop $RadioCurrentUser
  ${NSD_CreateLabel} 12u 41u -12u 20u "In your own programs folder. No administrator rights are needed."
  Pop $R0
  ${NSD_CreateRadioButton} 0 68u 100% 12u "For &anyone who uses this computer"
  Pop $RadioAllUsers
  ${NSD_CreateLabel} 12u 81u -12u 20u "In Program Files. Windows will ask for an administrator's permission."
  Pop $R0
  ${If} $Mode == AllUsers
    ${NSD_Check} $RadioAllUsers
  ${Else}
    ${NSD_Check} $RadioCurrentUser
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function ModePageLeave
  ${NSD_GetState} $RadioAllUsers $R0
  ${If} $R0 != ${BST_CHECKED}
    Call UseCurrentUser
    Return
  ${EndIf}
  !insertmacro IS_ADMIN $R1
  ${If} $R1 == "Admin"
    Call UseAllUsers
    Return
  ${EndIf}
  ; Starts this installer again with administrator rights, where Windows asks for them, and
  ; lets that copy go on from the next page.
  ClearErrors
  ExecShell "runas" "$EXEPATH" "/AllUsers /Elevated"
  ${If} ${Errors}
    MessageBox MB_ICONEXCLAMATION "Installing for everyone needs an administrator's permission, which was not given.$\r$\n$\r$\nChoose to install only for you, or try again."
    Abort
  ${EndIf}
  Quit
FunctionEnd

Function FinishPageShow
  ; A program started from an elevated installer would run with administrator rights.
  ${If} $Mode == AllUsers
    ${NSD_Uncheck} $mui.FinishPage.Run
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
  ${EndIf}
FunctionEnd

Function un.onInit
  !insertmacro READ_WAIT_OPTION
  ; Removed as it was installed: the all-users install is the one HKLM names for this folder.
  ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R0 == $INSTDIR
    StrCpy $Mode AllUsers
    SetShellVarContext all
    !insertmacro IS_ADMIN $R1
    ${If} $R1 != "Admin"
      ${If} ${Silent}
        SetErrorLevel ${EXIT_NEEDS_ADMIN}
        Quit
      ${EndIf}
      ClearErrors
      ExecShell "runas" "$EXEPATH" "_?=$INSTDIR"
      ${If} ${Errors}
        MessageBox MB_ICONSTOP "Removing Tallyspot for everyone needs an administrator's permission, which was not given."
        SetErrorLevel ${EXIT_NEEDS_ADMIN}
      ${EndIf}
      Quit
    ${EndIf}
  ${Else}
    StrCpy $Mode CurrentUser
    SetShellVarContext current
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.WaitUntilClosed
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  !insertmacro TALLYSPOT_UNINSTALL_FILES
  Delete "$INSTDIR\Uninstall.exe"
  ; Out of the folder, which cannot be removed while it is the current one; and only if it is
  ; empty: whatever the user saved in it stays.
  SetOutPath "$TEMP"
  RMDir "$INSTDIR"
  ; The entry in Settings > Apps, when it is this install's (another install of the same mode
  ; in another folder may have replaced it).
  ReadRegStr $R0 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R0 == $INSTDIR
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ${EndIf}
  Call un.RemoveOwnCopyAtRestart
SectionEnd

; NSIS runs the removal from a copy of the uninstaller in a folder of the temporary folder
; (~nsu<letter>.tmp), so that Uninstall.exe itself can be deleted, and has Windows delete the copy
; and that folder at the next restart. It names the folder first, though, when the copy is still
; in it, so the folder would stay, empty. Naming both again, the copy first, removes it too.
; Only for that copy: an uninstaller run in place (_?=) is left alone.
Function un.RemoveOwnCopyAtRestart
  ${GetFileName} "$EXEDIR" $R0
  ${GetParent} "$EXEDIR" $R1
  StrCpy $R2 $R0 4
  StrCpy $R3 $R0 "" -4
  ${If} $R1 == $TEMP
  ${AndIf} $R2 == "~nsu"
  ${AndIf} $R3 == ".tmp"
    Delete /REBOOTOK "$EXEPATH"
    RMDir /REBOOTOK "$EXEDIR"
  ${EndIf}
FunctionEnd
