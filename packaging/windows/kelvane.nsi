; The Windows installer: the CLAP module and the VST3 bundle where every host looks, the kelvane
; tool with the README in the program folder, each a component the user may leave out, and an
; uninstaller registered with Windows that removes exactly what was installed.
;   makensis -DVERSION=0.1.2 -DWIN64_DIR=build/win64 -DREADME=README.md -DNOTICES=notices.txt
;            -DOUTFILE=KELVANE-0.1.2-win64-setup.exe kelvane.nsi

Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define PRODUCT "KELVANE"
!define PUBLISHER "VINTREL.sound"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KELVANE"
; What was installed, read back by the uninstaller.
!define STATE_KEY "Software\VINTREL.sound\KELVANE"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\VINTREL.sound\KELVANE"
RequestExecutionLevel admin
BrandingText "${PUBLISHER}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "(c) ${PUBLISHER}"

!define MUI_COMPONENTSPAGE_SMALLDESC
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The uninstaller and its registration, whatever the user chose.
Section "-Uninstaller"
    SetRegView 64
    SetOutPath "$INSTDIR"
    File "/oname=THIRD-PARTY-NOTICES.txt" "${NOTICES}"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "https://vintrel.sound/plugins"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "CLAP plug-in" SecClap
    SetRegView 64
    SetOutPath "$COMMONFILES64\CLAP"
    File "${WIN64_DIR}/bin/Orlith-Kelvane.clap"
    WriteRegDWORD HKLM "${STATE_KEY}" "Clap" 1
SectionEnd

Section "VST3 plug-in" SecVst3
    SetRegView 64
    SetOutPath "$COMMONFILES64\VST3"
    File /r "${WIN64_DIR}/bin/Orlith-Kelvane.vst3"
    WriteRegDWORD HKLM "${STATE_KEY}" "Vst3" 1
SectionEnd

Section "kelvane command-line tool" SecTool
    SetRegView 64
    SetOutPath "$INSTDIR"
    File "${WIN64_DIR}/bin/kelvane.exe"
    File "/oname=README.md" "${README}"
    WriteRegDWORD HKLM "${STATE_KEY}" "Tool" 1
SectionEnd

Section "-Size"
    SetRegView 64
    SectionGetSize ${SecClap} $0
    SectionGetSize ${SecVst3} $1
    SectionGetSize ${SecTool} $2
    IntOp $0 $0 + $1
    IntOp $0 $0 + $2
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SecClap} "Orlith-Kelvane.clap in $COMMONFILES64\CLAP"
    !insertmacro MUI_DESCRIPTION_TEXT ${SecVst3} "The Orlith-Kelvane.vst3 bundle in $COMMONFILES64\VST3"
    !insertmacro MUI_DESCRIPTION_TEXT ${SecTool} "kelvane.exe (analyse and render WAV files) and the README"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
    SetRegView 64
    ReadRegDWORD $0 HKLM "${STATE_KEY}" "Clap"
    ${If} $0 == 1
        Delete "$COMMONFILES64\CLAP\Orlith-Kelvane.clap"
        RMDir "$COMMONFILES64\CLAP" ; only when nothing else is in it
    ${EndIf}
    ReadRegDWORD $0 HKLM "${STATE_KEY}" "Vst3"
    ${If} $0 == 1
        RMDir /r "$COMMONFILES64\VST3\Orlith-Kelvane.vst3"
        RMDir "$COMMONFILES64\VST3"
    ${EndIf}
    ReadRegDWORD $0 HKLM "${STATE_KEY}" "Tool"
    ${If} $0 == 1
        Delete "$INSTDIR\kelvane.exe"
        Delete "$INSTDIR\README.md"
    ${EndIf}
    Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    RMDir "$INSTDIR\.."
    DeleteRegKey HKLM "${STATE_KEY}"
    DeleteRegKey /ifempty HKLM "Software\VINTREL.sound"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
