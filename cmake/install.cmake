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

# The manual pages and the package's changelog, gzip -9n as Debian ships them.
set(VGA_PACKAGE_MAINTAINER "vgashow local build <packager@vgashow.invalid>" CACHE STRING
    "The package's maintainer, \"Name <address>\"; packagers set their own")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
configure_file(data/changelog.Debian.in generated/changelog.Debian @ONLY)
set(gz ${CMAKE_BINARY_DIR}/generated)
foreach(f ${CMAKE_SOURCE_DIR}/man/slideshow.6 ${CMAKE_SOURCE_DIR}/man/scrtool.1 ${gz}/changelog.Debian)
  get_filename_component(name ${f} NAME)
  add_custom_command(OUTPUT ${gz}/${name}.gz DEPENDS ${f} COMMAND gzip -9nc ${f} > ${gz}/${name}.gz)
  list(APPEND gzipped ${gz}/${name}.gz)
endforeach()
add_custom_target(gzipped_documents ALL DEPENDS ${gzipped})

install(TARGETS slideshow scrtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripping install (cpack's) takes out .comment and .note too, as Debian's dh_strip does.
install(CODE "foreach(p slideshow scrtool)
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND ${CMAKE_OBJCOPY} -R .comment -R .note
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${p}\" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()")
install(FILES ${gz}/slideshow.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${gz}/scrtool.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES data/vgashow.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES README.md data/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The package leaves out the licence (its copyright names it) and adds what Debian asks.
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)
install(FILES ${gz}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES data/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME vgashow
        COMPONENT deb EXCLUDE_FROM_ALL)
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
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VGA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VGA slide show of a DOS program, and a tool for its SCR pictures")
set(CPACK_PACKAGE_DESCRIPTION "\
A native port of a small DOS program that plays a slide show of five pictures
in the VGA's 320 x 200, 256-colour mode, with horizontal scroll transitions
paced by the vertical retrace, on a model of the DOS/VGA machine. It shows in
a window or a terminal and records to PNG files or a video. scrtool makes SCR
pictures from images, shows and checks them, and writes demo pictures.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};vgashow;Unspecified;/" "${CMAKE_BINARY_DIR};vgashow;deb;/")
include(CPack)
