# SPDX-License-Identifier: GPL-3.0-or-later
add_library(zeph_sanitizers INTERFACE)
if(ZEPH_SANITIZE)
  set(_zeph_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_compile_options(zeph_sanitizers INTERFACE ${_zeph_san})
  target_link_options(zeph_sanitizers INTERFACE ${_zeph_san})
endif()
