# SPDX-License-Identifier: GPL-3.0-or-later
# The floors of the house. A target of one floor includes project headers only
# through a folder of its own that holds the floors it may see, so that an
# include that reaches up (a library source naming a machine header, a device
# naming the DOS face) does not compile.
function(vga_sees target)
  set(view ${CMAKE_BINARY_DIR}/floors/${target})
  file(MAKE_DIRECTORY ${view})
  foreach(floor IN LISTS ARGN)
    if(NOT EXISTS ${view}/${floor})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${floor} ${view}/${floor} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PRIVATE ${view})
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
