# SPDX-License-Identifier: GPL-3.0-or-later
# Where the install rules put the resources and the bundled tools. Resources::directories()
# searches the same places relative to the executable.
#
# Linux and other Unix: bin/zeph-uploader, share/zeph-uploader/ (images, zeph.conf,
# translations), libexec/zeph-uploader/deviceconsole (an executable has no place in share/).
# macOS: the application bundle zeph-uploader.app with both in Contents/Resources.
if(APPLE)
  set(ZEPH_BUNDLE_NAME zeph-uploader.app)
  set(ZEPH_INSTALL_DATA_DIR ${ZEPH_BUNDLE_NAME}/Contents/Resources)
  set(ZEPH_INSTALL_TOOL_DIR ${ZEPH_INSTALL_DATA_DIR})
else()
  set(ZEPH_INSTALL_DATA_DIR ${ZEPH_DATA_SUBDIR})
  set(ZEPH_INSTALL_TOOL_DIR ${CMAKE_INSTALL_LIBEXECDIR}/zeph-uploader)
endif()
