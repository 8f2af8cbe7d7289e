# The Windows packages of the cross build: an NSIS installer and a portable
# zip of the one .exe with a read-me and the licence, both named with the project's version
# and the architecture ("win32" for i686, "win64" for x86_64):
#
#   zkt-editor-VERSION-win32-setup.exe   zkt-editor-VERSION-win32.zip
#
# Made by the target windows-packages, in the build folder's packages/
# (packaging/windows/make-packages.sh builds it for both architectures).
set(_zkt_win_dir ${CMAKE_CURRENT_LIST_DIR})
find_program(ZKT_MAKENSIS makensis)
find_program(ZKT_ZIP zip)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ZKT_PACKAGE_ARCH x86_64)
  set(ZKT_PACKAGE_TAG win64)
  set(ZKT_PACKAGE_BITS 64-bit)
else()
  set(ZKT_PACKAGE_ARCH i686)
  set(ZKT_PACKAGE_TAG win32)
  set(ZKT_PACKAGE_BITS 32-bit)
endif()

set(_zkt_base zkt-editor-${PROJECT_VERSION}-${ZKT_PACKAGE_TAG})
set(_zkt_out ${CMAKE_BINARY_DIR}/packages)
set(_zkt_stage ${CMAKE_BINARY_DIR}/packages/zip)
set(ZKT_INSTALLER ${_zkt_out}/${_zkt_base}-setup.exe)
set(ZKT_ZIP_FILE ${_zkt_out}/${_zkt_base}.zip)

# The read-me and the licence are Windows text files: CR LF line ends. The
# installer shows the same licence.
configure_file(${_zkt_win_dir}/README.txt.in ${_zkt_stage}/README.txt
               @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${_zkt_stage}/LICENSE.txt
               @ONLY NEWLINE_STYLE CRLF)

if(ZKT_MAKENSIS AND ZKT_ZIP)
  add_custom_command(
    OUTPUT ${ZKT_INSTALLER}
    COMMAND ${ZKT_MAKENSIS} -V2 -NOCD
            -DVERSION=${PROJECT_VERSION} -DARCH=${ZKT_PACKAGE_ARCH}
            -DEXE=$<TARGET_FILE:zkt-editor>
            -DICON=$<TARGET_FILE_DIR:zkt-editor>/zkt-editor.ico
            -DLICENSE=${_zkt_stage}/LICENSE.txt -DOUTFILE=${ZKT_INSTALLER}
            ${_zkt_win_dir}/zkt-editor.nsi
    DEPENDS zkt-editor ${_zkt_win_dir}/zkt-editor.nsi ${_zkt_stage}/LICENSE.txt
    COMMENT "Installer ${_zkt_base}-setup.exe")
  # The zip holds the three files at its top, as they are (-X: no extra
  # Unix attributes).
  add_custom_command(
    OUTPUT ${ZKT_ZIP_FILE}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${ZKT_ZIP_FILE}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zkt-editor> ${_zkt_stage}/zkt-editor.exe
    COMMAND ${ZKT_ZIP} -X -q ${ZKT_ZIP_FILE} zkt-editor.exe README.txt LICENSE.txt
    WORKING_DIRECTORY ${_zkt_stage}
    DEPENDS zkt-editor ${_zkt_stage}/README.txt ${_zkt_stage}/LICENSE.txt
    COMMENT "Portable ${_zkt_base}.zip")
  add_custom_target(windows-packages DEPENDS ${ZKT_INSTALLER} ${ZKT_ZIP_FILE})
else()
  add_custom_target(windows-packages
    COMMAND ${CMAKE_COMMAND} -E echo "makensis and zip are needed: tools/mingw/install-deps.sh"
    COMMAND ${CMAKE_COMMAND} -E false)
endif()
unset(_zkt_win_dir)
