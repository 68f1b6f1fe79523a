# SPDX-License-Identifier: GPL-3.0-or-later
# The floors of the house. Each floor is a library whose PUBLIC include
# folder holds one link, named after the floor's source folder: linking a
# floor gives its headers ("host/fd.h", "tools/scrtool/resample.h") and those
# of the floors its headers expose (PUBLIC links), nothing else. A floor
# linked PRIVATE is not seen by the floors above, so an include that reaches
# past it (a library source naming a machine header) does not compile.
#   vga_headers(TARGET FOLDER [NAME]): FOLDER of the source tree, included as
#   "NAME/..." (default: as "FOLDER/...").
function(vga_headers target folder)
  set(name ${folder})
  if(ARGC GREATER 2)
    set(name ${ARGV2})
  endif()
  set(view ${CMAKE_BINARY_DIR}/include/${target})
  get_filename_component(parent ${view}/${name} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${view}/${name})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${view}/${name} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${view})
endfunction()

# A program of ours: under the sanitizers it keeps every library it loads, so
# that LeakSanitizer can name what a host library left behind (and the one
# suppression file can match it).
function(vga_program target)
  if(VGA_SANITIZE)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/keep_loaded.cpp)
    target_link_options(${target} PRIVATE -Wl,--export-dynamic-symbol=dlclose)
  endif()
endfunction()
