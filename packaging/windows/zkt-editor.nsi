; The Windows installer of the editor, made by makensis on Debian from the
; cross build (packaging/windows/make-packages.sh runs it through CMake).
;
;   makensis -DVERSION=1.0.0 -DARCH=i686|x86_64 -DEXE=path/zkt-editor.exe
;            -DICON=path/zkt-editor.ico -DLICENSE=path/LICENSE
;            -DOUTFILE=path/setup.exe zkt-editor.nsi
;
; Shows the licence, then asks for whom to install:
; - "for me only", with no administrator rights: under
;   %LOCALAPPDATA%\Programs\zkt-editor, a Start-menu shortcut and an "Apps"
;   entry (HKCU) for this user;
; - "for everyone" (an administrator only): under Program Files (the 32-bit
;   folder for the i686 program, the 64-bit one for x86_64), a Start-menu
;   shortcut for all users and the "Apps" entry in HKLM.
; Either way an uninstaller goes beside the program. The installer never
; starts the program: it would run with the installer's rights.
;
; Silently: /S installs for everyone when run by an administrator, else for
; the user; /S /CurrentUser or /S /AllUsers choose (/AllUsers without
; administrator rights fails with exit status 740). /D=FOLDER (last on the
; command line) picks another folder.
;
; The uninstaller (/S silently) removes the program, the shortcut and the
; entry; the user's own files in %LOCALAPPDATA%\zkt-editor (the debug log,
; backups) stay unless its "My log and backups" box is ticked, or
; /RemoveUserFiles is given.

!ifndef VERSION | ARCH | EXE | ICON | LICENSE | OUTFILE
  !error "give -DVERSION, -DARCH, -DEXE, -DICON, -DLICENSE and -DOUTFILE"
!endif

Unicode true
!if "${ARCH}" == "x86_64"
  Target amd64-unicode
  !define PROGRAM_FILES "$PROGRAMFILES64"
  !define REG_VIEW 64
!else if "${ARCH}" == "i686"
  Target x86-unicode
  !define PROGRAM_FILES "$PROGRAMFILES"
  !define REG_VIEW 32
!else
  !error "ARCH must be i686 or x86_64, not ${ARCH}"
!endif

!define NAME "ZKT Editor"
!define PUBLISHER "The zkt-editor developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\zkt-editor"
!define SHORTCUT "$SMPROGRAMS\${NAME}.lnk"
; What Windows says when a program needs administrator rights it lacks.
!define ERROR_ELEVATION_REQUIRED 740

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
; No InstallDir: the folder follows the choice below, unless /D gives one.
; Administrators are asked to elevate (they may install for everyone); any
; other user runs it with their own rights, and installs for themselves.
RequestExecutionLevel highest
SetCompressor /SOLID lzma
ManifestDPIAware true

; The installer's own version information (Properties, Details).
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${NAME} ${VERSION} setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "Copyright 2026 ${PUBLISHER}"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "nsDialogs.nsh"
!include "Sections.nsh"

Var AllUsers        ; 1: for everyone, 0: for this user only
Var IsAdmin         ; 1 when this user may install for everyone
Var GivenDir        ; the folder given with /D, else empty
Var ForMe           ; the page's two choices
Var ForEveryone

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
; No "Run" box on the finish page: the program would run with the
; installer's rights, an administrator's for an installation for everyone.
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
Page custom ChooseUsersPage ChooseUsersLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Where the choice puts the program, its shortcut and its entry (SHCTX is
; HKLM for everyone, HKCU for the user).
Function UseChoice
  ${If} $AllUsers == 1
    SetShellVarContext all
    StrCpy $INSTDIR "${PROGRAM_FILES}\zkt-editor"
  ${Else}
    SetShellVarContext current
    StrCpy $INSTDIR "$LOCALAPPDATA\Programs\zkt-editor"
  ${EndIf}
  ${If} $GivenDir != ""
    StrCpy $INSTDIR $GivenDir
  ${EndIf}
FunctionEnd

Function .onInit
  SetRegView ${REG_VIEW}
  StrCpy $GivenDir $INSTDIR
  StrCpy $IsAdmin 0
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 == "Admin"
    StrCpy $IsAdmin 1
  ${EndIf}
  ; As before for an administrator: for everyone.
  StrCpy $AllUsers $IsAdmin
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/CurrentUser" $2
  ${IfNot} ${Errors}
    StrCpy $AllUsers 0
  ${EndIf}
  ClearErrors
  ${GetOptions} $1 "/AllUsers" $2
  ${IfNot} ${Errors}
    ${If} $IsAdmin != 1
      MessageBox MB_ICONSTOP "Installing for everyone needs administrator rights.$\r$\nRun the installer as an administrator, or install for yourself only (/CurrentUser)." /SD IDOK
      SetErrorLevel ${ERROR_ELEVATION_REQUIRED}
      Quit
    ${EndIf}
    StrCpy $AllUsers 1
  ${EndIf}
  Call UseChoice
FunctionEnd

Function ChooseUsersPage
  !insertmacro MUI_HEADER_TEXT "Choose Users" "Choose for whom to install ${NAME}."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 24u "Install ${NAME} for yourself only, or for everyone who uses this computer."
  Pop $0
  ${NSD_CreateRadioButton} 10u 32u -10u 12u "For &me only (no administrator rights needed)"
  Pop $ForMe
  ${NSD_CreateRadioButton} 10u 50u -10u 12u "For &everyone who uses this computer"
  Pop $ForEveryone
  ${If} $IsAdmin != 1
    EnableWindow $ForEveryone 0
    ${NSD_CreateLabel} 22u 64u -22u 24u "Only an administrator can install for everyone."
    Pop $0
  ${EndIf}
  ${If} $AllUsers == 1
    ${NSD_Check} $ForEveryone
  ${Else}
    ${NSD_Check} $ForMe
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function ChooseUsersLeave
  ${NSD_GetState} $ForEveryone $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $AllUsers 1
  ${Else}
    StrCpy $AllUsers 0
  ${EndIf}
  Call UseChoice
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "/oname=zkt-editor.exe" "${EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\zkt-editor.exe" "" "$INSTDIR\zkt-editor.exe" 0

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zkt-editor.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as "Apps" shows it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; The uninstaller runs from a copy of itself in %TEMP%: the one started made
; the copy and ends, but until it has ended Windows keeps uninstall.exe in use
; and will not delete it (on a busy machine the copy gets here first). Tries
; again for up to 30 s; after that, leaves it for the next restart.
!define UNINSTALLER_TRIES 300
Function un.DeleteUninstaller
  StrCpy $0 0
  ${Do}
    Delete "$INSTDIR\uninstall.exe"
    ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
      Return
    ${EndIf}
    ${If} $0 == 0
      DetailPrint "Waiting for $INSTDIR\uninstall.exe to be free..."
    ${EndIf}
    IntOp $0 $0 + 1
    ${If} $0 >= ${UNINSTALLER_TRIES}
      Delete /REBOOTOK "$INSTDIR\uninstall.exe"
      RMDir /REBOOTOK "$INSTDIR"
      Return
    ${EndIf}
    Sleep 100
  ${Loop}
FunctionEnd

Section "-un.Program"
  Delete "$INSTDIR\zkt-editor.exe"
  ; A debug log written beside the program by an older version.
  Delete "$INSTDIR\Kdebug.txt"
  Call un.DeleteUninstaller
  RMDir "$INSTDIR"
  ; The user's Programs folder, when the installation for the user made it
  ; and nothing else is in it.
  ${If} $AllUsers == 0
    RMDir "$LOCALAPPDATA\Programs"
  ${EndIf}
  Delete "${SHORTCUT}"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd

; Off unless asked: the user's own files outlive the program.
Section /o "un.My log and backups" UserFiles
  SetShellVarContext current
  RMDir /r "$LOCALAPPDATA\zkt-editor"
SectionEnd

; The uninstaller knows for whom it was installed by the entry that names its
; folder: the user's own, else the one for everyone.
Function un.onInit
  SetRegView ${REG_VIEW}
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    StrCpy $AllUsers 0
    SetShellVarContext current
  ${Else}
    StrCpy $AllUsers 1
    SetShellVarContext all
  ${EndIf}
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/RemoveUserFiles" $2
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UserFiles}
  ${EndIf}
FunctionEnd

LangString DESC_UserFiles ${LANG_ENGLISH} "Also delete your debug log and backups of saves in your folder %LOCALAPPDATA%\zkt-editor."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${UserFiles} $(DESC_UserFiles)
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END
