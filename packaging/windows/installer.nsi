; The Windows installer: the module where OBS 30 and later look for plug-ins,
; %ProgramData%\obs-studio\plugins\vesper-music-view\ (bin\64bit\vesper-music-view.dll, data\), for every
; user of the machine. /S installs silently; so does the uninstaller it leaves. A copy installed the old
; way, into the OBS program folder, is removed: OBS would load both.
;   makensis -DVERSION=1.1.0 -DSTAGE=DIR -DOUTFILE=FILE.exe installer.nsi
; STAGE holds the installed layout (DIR/vesper-music-view/bin, DIR/vesper-music-view/data).

; A 64-bit installer: OBS and the module are 64-bit only.
Target amd64-unicode
SetCompressor /SOLID lzma
!include "MUI2.nsh"

!define NAME "VesperMusicView"
!define FOLDER "vesper-music-view"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${NAME}"

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${NAME} for OBS Studio: installer"
VIAddVersionKey "CompanyName" "VesperMusicView developers"
VIAddVersionKey "LegalCopyright" "VesperMusicView developers"

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_TEXT "${NAME} is installed. Restart OBS Studio, then add $\"${NAME}$\" to a scene."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
	SetShellVarContext all ; $APPDATA is then ProgramData
	SetRegView 64
	StrCpy $INSTDIR "$APPDATA\obs-studio\plugins\${FOLDER}"
FunctionEnd

Function un.onInit
	SetShellVarContext all
	SetRegView 64
FunctionEnd

; A copy in the OBS program folder (where OBS's installer says it is, or its default place).
!macro RemoveOldInstall
	ReadRegStr $0 HKLM "Software\OBS Studio" ""
	${If} $0 == ""
		StrCpy $0 "$PROGRAMFILES64\obs-studio"
	${EndIf}
	${If} ${FileExists} "$0\obs-plugins\64bit\${FOLDER}.dll"
		DetailPrint "Removing the copy installed in $0"
		Delete "$0\obs-plugins\64bit\${FOLDER}.dll"
		Delete "$0\obs-plugins\64bit\${FOLDER}.pdb"
	${EndIf}
	${If} ${FileExists} "$0\data\obs-plugins\${FOLDER}\*.*"
		RMDir /r "$0\data\obs-plugins\${FOLDER}"
	${EndIf}
!macroend

Section "${NAME}"
	!insertmacro RemoveOldInstall
	; What an earlier version left goes first: a file it had and this one lacks must not stay.
	RMDir /r "$INSTDIR\bin"
	RMDir /r "$INSTDIR\data"
	SetOutPath "$INSTDIR\bin\64bit"
	File "${STAGE}/${FOLDER}/bin/64bit/${FOLDER}.dll"
	SetOutPath "$INSTDIR\data"
	File /r "${STAGE}/${FOLDER}/data/*"
	SetOutPath "$INSTDIR"
	WriteUninstaller "$INSTDIR\uninstall.exe"

	WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${NAME} for OBS Studio"
	WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
	WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "VesperMusicView developers"
	WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
	WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
	WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
	WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
	WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
	; Only what the installer put there: the folder is ours, its parents are OBS's.
	RMDir /r "$INSTDIR\bin"
	RMDir /r "$INSTDIR\data"
	Delete "$INSTDIR\uninstall.exe"
	RMDir "$INSTDIR"
	DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
