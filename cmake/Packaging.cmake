# What a desktop install needs besides the binary (bitmap icons, AppStream
# metadata, manual page, copyright and changelog) and the Debian package made
# from it by CPack:  cpack -G DEB  in a configured build tree, or
# bash scripts/package.sh  for the whole release build.

# One version: the text the program shows (the hidden version box in the
# layout) must be the project's version, which names the package.
file(READ ${PROJECT_SOURCE_DIR}/res/Form1.ui _form)
string(FIND "${_form}" "name=\"Edit_SoftVer\"" _at)
string(SUBSTRING "${_form}" ${_at} -1 _form)
string(REGEX MATCH "<property name=\"text\">[ \t\r\n]*<string>([^<]*)</string>" _match "${_form}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "Version shown by the program ('${CMAKE_MATCH_1}') differs from "
                      "the project's version (${PROJECT_VERSION})")
endif()

# The command line prints the same version from one constant.
file(READ ${PROJECT_SOURCE_DIR}/src/core/Version.h _version)
string(REGEX MATCH "kSoftVersion\\[\\] = \"([^\"]*)\"" _match "${_version}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "Version in src/core/Version.h ('${CMAKE_MATCH_1}') differs from "
                      "the project's version (${PROJECT_VERSION})")
endif()

# The maker's name, web host and mail address, as the program has them.
file(READ ${PROJECT_SOURCE_DIR}/src/core/Sites.h _sites)
foreach(_key MakerName MakerHost ContactEmail)
  string(REGEX MATCH "k${_key} = QStringLiteral\\(\"([^\"]+)\"\\)" _match "${_sites}")
  if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "k${_key} not found in src/core/Sites.h")
  endif()
  set(DOMVELA_${_key} "${CMAKE_MATCH_1}")
endforeach()
# AppStream id: the maker's host reversed, without "www".
string(REGEX REPLACE "^www\\." "" _domain "${DOMVELA_MakerHost}")
string(REPLACE "." ";" _labels "${_domain}")
list(REVERSE _labels)
list(JOIN _labels "." _rdns)
string(TOLOWER "${_rdns}.domvela" DOMVELA_APP_ID)
set(DOMVELA_HOMEPAGE "http://${DOMVELA_MakerHost}/")

# Bitmap icons rendered from the scalable one with QtSvg at build time.
find_package(Qt6 REQUIRED COMPONENTS Svg)
add_executable(domvela_svg2png tools/svg2png.cpp)
target_link_libraries(domvela_svg2png PRIVATE Qt6::Gui Qt6::Svg)
set(_icons)
foreach(_size 16 32 48 64 128 256)
  set(_png ${CMAKE_CURRENT_BINARY_DIR}/icons/${_size}x${_size}/domvela.png)
  add_custom_command(OUTPUT ${_png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${_size}x${_size}
    COMMAND domvela_svg2png ${PROJECT_SOURCE_DIR}/res/domvela.svg ${_size} ${_png}
    DEPENDS domvela_svg2png ${PROJECT_SOURCE_DIR}/res/domvela.svg
    COMMENT "Rendering the ${_size} px icon" VERBATIM)
  list(APPEND _icons ${_png})
  install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
endforeach()

# Debian wants manual pages and changelogs compressed at -9 without a time stamp.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(_gz)
foreach(_pair "domvela.1|domvela.1.gz" "domvela-cli.1|domvela-cli.1.gz" "changelog|changelog.gz")
  string(REPLACE "|" ";" _pair "${_pair}")
  list(GET _pair 0 _in)
  list(GET _pair 1 _out)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${_out}
    COMMAND ${GZIP_EXECUTABLE} -9nc ${PROJECT_SOURCE_DIR}/packaging/${_in} > ${_out}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${_in}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  list(APPEND _gz ${CMAKE_CURRENT_BINARY_DIR}/${_out})
endforeach()
add_custom_target(domvela_desktop_files ALL DEPENDS ${_icons} ${_gz})

configure_file(packaging/domvela.metainfo.xml.in ${DOMVELA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${DOMVELA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/domvela.1.gz ${CMAKE_CURRENT_BINARY_DIR}/domvela-cli.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/domvela-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME domvela-cli)
install(FILES packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/domvela)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME domvela)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DOMVELA_MakerName} <${DOMVELA_ContactEmail}>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${DOMVELA_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "ICP filing number lookup for lists of web domains
Domvela looks up, for a list of web domains, the ICP filing number under
which each domain's web site is registered in mainland China. Domains are
typed or imported from a text file, one per line, and looked up several at
a time; each gets a result line with its filing number or a note that it is
not filed. The package also holds domvela-cli, the same lookups from the
command line for scripts, servers and scheduled jobs.

批量查询域名的ICP备案号。")
# Libraries from dpkg-shlibdeps; below, what the program loads or starts at
# run time: Qt's SVG plugins (icon, skin), Qt's SQLite driver (the history of
# answers), the window's Song face (Noto Serif CJK SC), Qt's Chinese
# translations, xdg-open for the web links, and Debian's Public Suffix List
# for main domains (libpsl reads it; its own copy goes stale).
# The window's platform plugins (xcb, offscreen) come with libqt6gui6.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6svg6, libqt6sql6-sqlite, fonts-noto-cjk, qt6-translations-l10n, xdg-utils, publicsuffix")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Folders 0755 whatever the builder's umask (the value is read for the whole
# install, rules above included).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

# Not packaged: the install test loads it into the installed program.
add_library(domvela_window_probe MODULE EXCLUDE_FROM_ALL tests/install/WindowProbe.cpp)
target_link_libraries(domvela_window_probe PRIVATE Qt6::Gui)
set_target_properties(domvela_window_probe PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/probe-plugins/generic)
