# Installing on Linux the freedesktop way, and the .deb made from that
# (packaging/linux/make-deb.sh). Included from the top CMakeLists.txt.
set(ZKT_APP_ID org.zkteditor.Editor)        # desktop entry, icon, metadata
set(ZKT_RELEASE_DATE 2026-12-12)            # of PROJECT_VERSION
set(ZKT_HOMEPAGE https://zkteditor.org/)
set(ZKT_CONTACT "The zkt-editor developers <developers@zkteditor.org>")

set(linux_dir ${CMAKE_CURRENT_LIST_DIR})
set(linux_out ${CMAKE_BINARY_DIR}/packaging)

# The changelog's first entry is the version being built.
file(STRINGS ${linux_dir}/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^zkt-editor \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/linux/changelog starts with \"${changelog_top}\"; "
                      "give it an entry for version ${PROJECT_VERSION} first")
endif()

configure_file(${linux_dir}/${ZKT_APP_ID}.metainfo.xml.in
               ${linux_out}/${ZKT_APP_ID}.metainfo.xml @ONLY)
configure_file(${linux_dir}/zkt-editor.1.in ${linux_out}/zkt-editor.1 @ONLY)

# The manual page and the changelog go in gzipped, without a name or time
# inside, as Debian wants them.
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${linux_out}/zkt-editor.1.gz
                   COMMAND ${GZIP_PROGRAM} -9nc ${linux_out}/zkt-editor.1 > zkt-editor.1.gz
                   DEPENDS ${linux_out}/zkt-editor.1
                   WORKING_DIRECTORY ${linux_out})
add_custom_command(OUTPUT ${linux_out}/changelog.gz
                   COMMAND ${GZIP_PROGRAM} -9nc ${linux_dir}/changelog > changelog.gz
                   DEPENDS ${linux_dir}/changelog
                   WORKING_DIRECTORY ${linux_out})
add_custom_target(linux_packaging_files ALL
                  DEPENDS ${linux_out}/zkt-editor.1.gz ${linux_out}/changelog.gz)

install(TARGETS zkt-editor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The window's program, which zkt-editor starts when a window is needed.
install(TARGETS zkt-editor-window RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/zkt-editor)
install(FILES ${linux_dir}/${ZKT_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${linux_out}/${ZKT_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${linux_dir}/${ZKT_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${linux_dir}/icons/${size}x${size}/${ZKT_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${linux_out}/zkt-editor.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Bash completion, where bash-completion looks for it by the program's name.
install(FILES ${linux_dir}/zkt-editor.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zkt-editor)
install(FILES ${linux_out}/changelog.gz ${linux_dir}/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zkt-editor)

# The .deb: what is installed above, under the same prefix (the program
# knows its bin folder from it), the binary stripped, the dependencies
# found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zkt-editor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZKT_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "editor for the stats in a role-playing game's save files")
# The long description: one line per line of the control file.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "A small desktop editor for the save files of a role-playing game. It"
       "opens one save, shows the character's name, level and experience, and"
       "steps 64 stat values up or down in three lists: attributes and skills,"
       "spells, creatures. When its window closes, only the stat block is"
       "written back, in place; every other byte of the save stays as it was."
       "A save can be named on the command line or opened from the file"
       "manager; without one, the desktop's open-file dialog asks for it.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Its folders' modes are the package's own, whatever the umask of whoever
# builds it (the files' modes are install()'s: 0644, the program 0755).
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${linux_dir}/strip-comment.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZKT_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)   # an editor, not a game
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ZKT_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
