# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts where, and the Debian package `cpack -G DEB` makes.
include(GNUInstallDirs)

# The demo pictures, for the desktop entry's show.
set(VGA_DEMO_BUILD_DIR ${CMAKE_BINARY_DIR}/demo-pictures)
set(VGA_DEMO_FILES sorvel1.scr sorvel2.scr sorvel3.scr sorvel.scr sorvel4.scr)
list(TRANSFORM VGA_DEMO_FILES PREPEND ${VGA_DEMO_BUILD_DIR}/ OUTPUT_VARIABLE demo_outputs)
add_custom_command(OUTPUT ${demo_outputs}
  COMMAND scrtool demo ${VGA_DEMO_BUILD_DIR}
  DEPENDS scrtool
  COMMENT "Demo pictures for the installed show")
add_custom_target(installed_demo_pictures ALL DEPENDS ${demo_outputs})

install(TARGETS slideshow scrtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/slideshow.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES man/scrtool.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES data/vgashow.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${demo_outputs} DESTINATION ${CMAKE_INSTALL_DATADIR}/vgashow/demo)

# The desktop entry names the installed program and the demo folder, so it is
# written at install time, for the prefix given then.
install(CODE "
  set(BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(DEMODIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/vgashow/demo\")
  configure_file(\"${CMAKE_SOURCE_DIR}/data/vgashow.desktop.in\" \"${CMAKE_BINARY_DIR}/desktop/vgashow.desktop\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\" TYPE FILE
       FILES \"${CMAKE_BINARY_DIR}/desktop/vgashow.desktop\")
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vgashow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "vgashow developers <vgashow@invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VGA slide show of a DOS program, and a tool for its SCR pictures")
set(CPACK_PACKAGE_DESCRIPTION
    "A native port of a small DOS program that plays a slide show of five pictures in the VGA's 320 x 200, 256-colour mode, with horizontal scroll transitions paced by the vertical retrace, on a model of the DOS/VGA machine. It shows in a window or a terminal and records to PNG files or a video. scrtool makes SCR pictures from images, shows and checks them, and writes demo pictures.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
