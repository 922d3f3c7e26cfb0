# Installing and packing the program.
#
# The program finds its files beside itself, so its run directory is
# installed as one folder, <prefix>/lib/zantrel. It writes its alert log there
# too while the folder takes files (a per-user prefix such as ~/.local), and
# otherwise in each user's data directory. Around it go a command on the
# PATH (bin/zantrel, a relative link into the folder), the menu entry
# (share/applications) and the icons (share/icons/hicolor). Nothing of the
# tests or benchmarks is installed.
#
# The archive (cpack) holds just the run directory as its top folder, with a
# script that adds it to the menu from wherever it was unpacked. The Debian
# package (cpack -G DEB) is described in Package.cmake.

# Directories that an install makes are open to all to read, whatever the
# umask of whoever installs or packs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(ZANTREL_INSTALL_RUN_DIR lib/zantrel)
set(resources ${CMAKE_SOURCE_DIR}/app/resources)
set(run_files ${resources}/553680.mp3 ${resources}/zantrel.html ${resources}/zantrel.png)

install(TARGETS zantrel RUNTIME DESTINATION ${ZANTREL_INSTALL_RUN_DIR} COMPONENT run)
install(FILES ${run_files} DESTINATION ${ZANTREL_INSTALL_RUN_DIR} COMPONENT run)
install(FILES ${resources}/zantrel.png DESTINATION share/icons/hicolor/32x32/apps COMPONENT run)
foreach(size 48 64 128 256)
  install(FILES ${resources}/zantrel-${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME zantrel.png COMPONENT run)
endforeach()

# The link and the menu entry hold the prefix given at install time
# (cmake --install --prefix), not the one configured.
install(CODE "
  set(ZANTREL_RUN_DIR_NAME \"${ZANTREL_INSTALL_RUN_DIR}\")
  set(ZANTREL_DESKTOP_TEMPLATE \"${resources}/zantrel.desktop.in\")
  set(ZANTREL_STAGE \"${CMAKE_BINARY_DIR}/install-stage\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/InstallLaunchers.cmake\")
" COMPONENT run)

# The archive's content: the run directory alone, at the top.
install(TARGETS zantrel RUNTIME DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
install(FILES ${run_files} DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
install(PROGRAMS ${resources}/add-to-menu.sh DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)

include(cmake/Package.cmake)

string(TOLOWER "zantrel-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" archive_name)
set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME zantrel)
set(CPACK_PACKAGE_VENDOR Zantrel)
set(CPACK_PACKAGE_FILE_NAME ${archive_name})  # also the top folder's name
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};zantrel;archive;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/build[^/]*/")
include(CPack)
