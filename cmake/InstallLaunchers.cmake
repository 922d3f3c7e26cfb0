# Run at install time, from cmake_install.cmake: the command link and the
# menu entry, which hold the install prefix.
include(${CMAKE_CURRENT_LIST_DIR}/DesktopEntry.cmake)

get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(run_dir "${prefix}/${ZANTREL_RUN_DIR_NAME}")
set(dest "$ENV{DESTDIR}${prefix}")

zantrel_desktop_exec(ZANTREL_EXEC "${run_dir}/zantrel")
zantrel_desktop_string(ZANTREL_TRY_EXEC "${run_dir}/zantrel")
zantrel_desktop_string(ZANTREL_ICON "${prefix}/share/icons/hicolor/256x256/apps/zantrel.png")
configure_file("${ZANTREL_DESKTOP_TEMPLATE}" "${ZANTREL_STAGE}/zantrel.desktop" @ONLY)
# file(INSTALL) puts DESTDIR in front by itself; the link below needs it
# spelled out.
file(INSTALL "${ZANTREL_STAGE}/zantrel.desktop" DESTINATION "${prefix}/share/applications")
file(INSTALL "${ZANTREL_STAGE}/zantrel.desktop" DESTINATION "${run_dir}")

file(RELATIVE_PATH target "${prefix}/bin" "${run_dir}/zantrel")
file(MAKE_DIRECTORY "${dest}/bin")
message(STATUS "Installing: ${dest}/bin/zantrel -> ${target}")
file(CREATE_LINK "${target}" "${dest}/bin/zantrel" SYMBOLIC)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dest}/bin/zantrel")

message(STATUS "The alert log Warning.txt is written in ${run_dir} for whoever may write there, "
               "otherwise in the user's data directory (~/.local/share/zantrel).")
