# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts in place, and the Debian package CPack makes of
# it (tools/package.sh).

set(res ${PROJECT_SOURCE_DIR}/resources)

install(TARGETS vellumo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The window's own 32 px icon, the theme sizes and the drawing they come from.
install(FILES ${res}/vellumo.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps)
foreach(size 48 64 128 256)
  install(FILES ${res}/icons/vellumo-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME vellumo.png)
endforeach()
install(FILES ${res}/vellumo.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${res}/vellumo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${res}/example.quorvane.vellumo.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The page's version comes from project(); the page installed is the configured one.
configure_file(${res}/vellumo.1 ${PROJECT_BINARY_DIR}/vellumo.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vellumo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${res}/copyright ${res}/changelog.Debian DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vellumo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellumo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vellumo maintainers <maintainers@users.noreply.c-seed-02b22df9.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show the raw reply header or page source of a web address")
set(CPACK_PACKAGE_DESCRIPTION
    "Vellumo fetches an address with its own HTTP client and shows what the server
really sent: the raw reply header or the page's source text, in an editable
pane that can be exported as an RTF document.
.
The package also holds httpget, a command-line front to the same HTTP client.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.quorvane.example/vellumo/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Certificates for https addresses; xdg-open for the launches.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian wants manual pages and changelogs compressed; a plain install keeps them as they are.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/CompressDocs.cmake)
include(CPack)
