# SPDX-License-Identifier: GPL-3.0-or-later
add_library(zeph_warnings INTERFACE)
target_compile_options(zeph_warnings INTERFACE
  $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor
      -Wcast-align -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough>)
if(ZEPH_WERROR)
  target_compile_options(zeph_warnings INTERFACE $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-Werror>)
endif()
