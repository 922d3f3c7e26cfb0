# The Debian package (cpack -G DEB): the run directory as /usr/lib/zantrel,
# the command /usr/bin/zantrel, the menu entry, the icons, the software
# centre's description (AppStream), a manual page, the copyright file and the
# changelog. Its dependencies are the libraries the program links, as
# dpkg-shlibdeps finds them, and what it loads at run time.
#
# No user can write /usr/lib/zantrel, so the program logs its alerts to each
# user's data directory; removing the package leaves those logs alone.

set(packaging ${CMAKE_SOURCE_DIR}/packaging)
set(staged ${CMAKE_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${staged})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${packaging}/changelog
             ${packaging}/zantrel.1 ${packaging}/org.example.zantrel.metainfo.xml.in)

# The changelog's newest entry names the package's version and release date:
# it must be the project's version.
file(STRINGS ${packaging}/changelog changelog_lines)
list(GET changelog_lines 0 changelog_head)
if(NOT changelog_head MATCHES "^zantrel \\(([^-)]+)-([0-9]+)\\)")
  message(FATAL_ERROR "packaging/changelog does not start with an entry \"zantrel (VERSION-N)\"")
endif()
set(deb_upstream ${CMAKE_MATCH_1})
set(deb_release ${CMAKE_MATCH_2})
if(NOT deb_upstream STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog's newest entry is ${deb_upstream}, the project is "
                      "${PROJECT_VERSION}: add an entry for this version")
endif()
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^ -- .*  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(day ${CMAKE_MATCH_1})
    set(month_name ${CMAKE_MATCH_2})
    set(year ${CMAKE_MATCH_3})
    break()
  endif()
endforeach()
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months "${month_name}" month)
if(NOT year OR month LESS 0)
  message(FATAL_ERROR "packaging/changelog's newest entry has no trailer line with a date")
endif()
math(EXPR month "${month} + 1")
string(LENGTH "${day}" day_digits)
if(day_digits EQUAL 1)
  set(day 0${day})
endif()
if(month LESS 10)
  set(month 0${month})
endif()
# The package is built for the Debian release it is made on: its Depends
# are that release's library packages (Debian 13 renamed many in the 64-bit
# time transition), so the version names the release, as a backport's does:
# 1.0.0-1~deb12, 1.0.0-1~deb13. Either sorts below a plain 1.0.0-1.
set(ZANTREL_DEB_SUFFIX "" CACHE STRING
    "Appended to the Debian package's revision; empty: ~deb<N> on Debian N, from /etc/os-release")
set(deb_suffix "${ZANTREL_DEB_SUFFIX}")
set(deb_codename unstable)
if(deb_suffix STREQUAL "" AND EXISTS /etc/os-release)
  file(STRINGS /etc/os-release os_release REGEX "^(ID|VERSION_ID|VERSION_CODENAME)=")
  set(os_id "")
  set(os_version "")
  set(os_codename "")
  foreach(line IN LISTS os_release)
    if(line MATCHES "^([A-Z_]+)=\"?([^\"]*)\"?$")
      if(CMAKE_MATCH_1 STREQUAL "ID")
        set(os_id ${CMAKE_MATCH_2})
      elseif(CMAKE_MATCH_1 STREQUAL "VERSION_ID")
        set(os_version ${CMAKE_MATCH_2})
      elseif(CMAKE_MATCH_1 STREQUAL "VERSION_CODENAME")
        set(os_codename ${CMAKE_MATCH_2})
      endif()
    endif()
  endforeach()
  if(os_id STREQUAL "debian" AND os_version MATCHES "^[0-9]+$")
    set(deb_suffix "~deb${os_version}")
    if(os_codename)
      set(deb_codename ${os_codename})
    endif()
  endif()
endif()
set(deb_revision ${deb_release}${deb_suffix})
set(ZANTREL_DEB_VERSION ${PROJECT_VERSION}-${deb_revision})

set(ZANTREL_VERSION ${PROJECT_VERSION})
set(ZANTREL_RELEASE_DATE ${year}-${month}-${day})

# Compressed as Debian's tools do: best, and without a name or time stamp in
# the header, so the same source makes the same bytes.
function(zantrel_gzip source output)
  execute_process(COMMAND gzip -9n -c ${source} OUTPUT_FILE ${output} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${source}")
  endif()
endfunction()
# The changelog's newest entry names the version as built here.
file(READ ${packaging}/changelog changelog)
string(REGEX REPLACE "^zantrel \\([^)]*\\) [a-z-]+;" "zantrel (${ZANTREL_DEB_VERSION}) ${deb_codename};"
       changelog "${changelog}")
file(WRITE ${staged}/changelog "${changelog}")
zantrel_gzip(${staged}/changelog ${staged}/changelog.Debian.gz)
configure_file(${packaging}/zantrel.1 ${staged}/zantrel.1 @ONLY)
zantrel_gzip(${staged}/zantrel.1 ${staged}/zantrel.1.gz)
configure_file(${packaging}/org.example.zantrel.metainfo.xml.in
               ${staged}/org.example.zantrel.metainfo.xml @ONLY)

# In /usr the command is on every PATH and the icons in the theme every
# desktop searches: the entry names them rather than giving paths.
set(ZANTREL_EXEC zantrel)
set(ZANTREL_TRY_EXEC zantrel)
set(ZANTREL_ICON zantrel)
configure_file(${resources}/zantrel.desktop.in ${staged}/zantrel.desktop @ONLY)
file(CREATE_LINK ../lib/zantrel/zantrel ${staged}/zantrel SYMBOLIC)

set(deb COMPONENT deb EXCLUDE_FROM_ALL)
install(TARGETS zantrel RUNTIME DESTINATION lib/zantrel ${deb})
install(FILES ${run_files} DESTINATION lib/zantrel ${deb})
install(FILES ${staged}/zantrel DESTINATION bin ${deb})
install(FILES ${staged}/zantrel.desktop DESTINATION share/applications ${deb})
install(FILES ${resources}/zantrel.png DESTINATION share/icons/hicolor/32x32/apps ${deb})
foreach(size 48 64 128 256)
  install(FILES ${resources}/zantrel-${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME zantrel.png ${deb})
endforeach()
install(FILES ${staged}/org.example.zantrel.metainfo.xml DESTINATION share/metainfo ${deb})
install(FILES ${staged}/zantrel.1.gz DESTINATION share/man/man1 ${deb})
install(FILES ${packaging}/copyright ${staged}/changelog.Debian.gz DESTINATION share/doc/zantrel
        ${deb})

set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Zantrel developers <zantrel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "price alert for a cryptocurrency exchange's currency pairs")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Zantrel watches one currency pair's price on a cryptocurrency exchange, spot
or futures, and alerts when the price rises to or falls to the prices you
enter: the window comes on top, a sound loops, the labels flash, a desktop
notification names the pair and the price, and a line goes into the alert log.
.
Each user's alert log is ~/.local/share/zantrel/Warning.txt, or
$XDG_DATA_HOME/zantrel/Warning.txt where that is set.")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${deb_revision})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so no library dependency names them: the platform
# plugins (the X11 one), a font with the window's Chinese text, and the CA
# certificates that the exchange's certificate is checked against.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, fonts-wqy-microhei | fonts-noto-cjk | fonts-wqy-zenhei, ca-certificates")

# What cpack packs, and where, depends on the generator.
configure_file(${CMAKE_SOURCE_DIR}/cmake/CPackOptions.cmake.in ${CMAKE_BINARY_DIR}/CPackOptions.cmake
               @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackOptions.cmake)
