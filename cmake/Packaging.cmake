# SPDX-License-Identifier: GPL-3.0-or-later
# Desktop integration, manual pages and bash completion; the macOS application bundle; the
# Debian package that scripts/package makes with CPack. The program, its tools and its
# resources are installed by the rules beside them (src/, tools/, resources/, ...).
set(ZEPH_APP_ID example.zeph.Uploader)
set(ZEPH_PACKAGING_SOURCE_DIR ${CMAKE_SOURCE_DIR}/resources/packaging)
set(ZEPH_PACKAGING_BUILD_DIR ${CMAKE_BINARY_DIR}/packaging)
set(ZEPH_ICON_SIZES 16 22 24 32 48 64 128 256)
set(ZEPH_CONTACT "The Zeph Uploader developers <dev@zeph.example>")
set(ZEPH_SUMMARY "Upload iOS and Android builds to a mobile-app distribution service")
# Honours SOURCE_DATE_EPOCH, as a reproducible build wants.
string(TIMESTAMP ZEPH_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP ZEPH_RELEASE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)

if(APPLE)
  set_target_properties(zeph-uploader PROPERTIES
    MACOSX_BUNDLE TRUE
    MACOSX_BUNDLE_INFO_PLIST ${CMAKE_SOURCE_DIR}/resources/macos/Info.plist.in
    MACOSX_BUNDLE_BUNDLE_NAME "Zeph Uploader"
    MACOSX_BUNDLE_GUI_IDENTIFIER ${ZEPH_APP_ID}
    MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
    MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
    MACOSX_BUNDLE_ICON_FILE zeph-uploader.icns
    MACOSX_BUNDLE_COPYRIGHT "© The Zeph Uploader developers, GPL-3.0-or-later")

  # The bundle's icon, made by iconutil from the same PNGs as the hicolor icons.
  find_program(ZEPH_ICONUTIL iconutil REQUIRED)
  set(iconset ${ZEPH_PACKAGING_BUILD_DIR}/zeph-uploader.iconset)
  set(icns ${ZEPH_PACKAGING_BUILD_DIR}/zeph-uploader.icns)
  set(copies)
  set(pngs)
  foreach(entry 16x16:16 16x16@2x:32 32x32:32 32x32@2x:64 128x128:128 128x128@2x:256 256x256:256)
    string(REPLACE ":" ";" entry ${entry})
    list(GET entry 0 name)
    list(GET entry 1 size)
    set(png ${CMAKE_SOURCE_DIR}/resources/icons/hicolor/${size}x${size}/zeph-uploader.png)
    list(APPEND pngs ${png})
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy ${png} ${iconset}/icon_${name}.png)
  endforeach()
  add_custom_command(OUTPUT ${icns}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${iconset}
    ${copies}
    COMMAND ${ZEPH_ICONUTIL} -c icns -o ${icns} ${iconset}
    DEPENDS ${pngs} VERBATIM)
  add_custom_target(zeph_icns ALL DEPENDS ${icns})
  install(FILES ${icns} DESTINATION ${ZEPH_INSTALL_DATA_DIR})

  # aapt comes with the Android SDK, not with us; given here, it travels in the bundle
  # (Resources finds tools there before PATH).
  set(ZEPH_BUNDLE_AAPT "" CACHE FILEPATH "aapt to copy into the application bundle (empty: PATH at run time)")
  if(ZEPH_BUNDLE_AAPT)
    install(PROGRAMS ${ZEPH_BUNDLE_AAPT} DESTINATION ${ZEPH_INSTALL_TOOL_DIR})
  endif()

  # The Qt frameworks and plugins into the bundle (macdeployqt), so that it runs elsewhere.
  qt_generate_deploy_app_script(TARGET zeph-uploader OUTPUT_SCRIPT zeph_deploy_script NO_UNSUPPORTED_PLATFORM_ERROR)
  install(SCRIPT ${zeph_deploy_script})
  return()
endif()

# Freedesktop integration: menu entry, icons, AppStream metadata.
install(FILES ${CMAKE_SOURCE_DIR}/resources/zeph-uploader.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size ${ZEPH_ICON_SIZES})
  install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/hicolor/${size}x${size}/zeph-uploader.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
configure_file(${ZEPH_PACKAGING_SOURCE_DIR}/${ZEPH_APP_ID}.metainfo.xml
  ${ZEPH_PACKAGING_BUILD_DIR}/${ZEPH_APP_ID}.metainfo.xml @ONLY)
install(FILES ${ZEPH_PACKAGING_BUILD_DIR}/${ZEPH_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The .ipa type that the menu entry declares (shared-mime-info has none; its trigger updates the database).
install(FILES ${ZEPH_PACKAGING_SOURCE_DIR}/zeph-uploader-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
  RENAME zeph-uploader.xml)
install(FILES ${ZEPH_PACKAGING_SOURCE_DIR}/zeph-uploader.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zeph-uploader)

# Manual pages and the changelog go compressed, as Debian wants them (gzip -9n: no name or
# time in the header, so that the same sources give the same package).
find_program(ZEPH_GZIP gzip REQUIRED)
set(compressed)
function(zeph_compressed source name)
  configure_file(${source} ${ZEPH_PACKAGING_BUILD_DIR}/${name} @ONLY)
  add_custom_command(OUTPUT ${ZEPH_PACKAGING_BUILD_DIR}/${name}.gz
    COMMAND ${ZEPH_GZIP} -9nkf ${ZEPH_PACKAGING_BUILD_DIR}/${name}
    DEPENDS ${ZEPH_PACKAGING_BUILD_DIR}/${name} VERBATIM)
  set(compressed ${compressed} ${ZEPH_PACKAGING_BUILD_DIR}/${name}.gz PARENT_SCOPE)
endfunction()
zeph_compressed(${ZEPH_PACKAGING_SOURCE_DIR}/zeph-uploader.1 zeph-uploader.1)
zeph_compressed(${ZEPH_PACKAGING_SOURCE_DIR}/zeph-devservice.1 zeph-devservice.1)
zeph_compressed(${ZEPH_PACKAGING_SOURCE_DIR}/changelog.in changelog)
add_custom_target(zeph_packaging_files ALL DEPENDS ${compressed})
install(FILES ${ZEPH_PACKAGING_BUILD_DIR}/zeph-uploader.1.gz ${ZEPH_PACKAGING_BUILD_DIR}/zeph-devservice.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ZEPH_PACKAGING_BUILD_DIR}/changelog.gz ${ZEPH_PACKAGING_SOURCE_DIR}/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zeph-uploader)

# The Debian package: scripts/package runs cpack in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zeph-uploader)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZEPH_CONTACT})
set(CPACK_PACKAGE_VENDOR "The Zeph Uploader developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${ZEPH_SUMMARY})
set(CPACK_PACKAGE_DESCRIPTION "Zeph Uploader publishes test builds of mobile apps on a distribution
service. Drop an iOS package (.ipa), an Android package (.apk) or an Xcode
archive on its window, check the app's identity, set the publish settings
and upload it; testers install the build from the app's page. It watches
the Xcode archive folder, keeps the newest builds in a tray menu and shows
the log of a connected iOS or Android device.

The zeph-uploader command inspects and uploads packages, lists the connected
devices, streams a device's log and installs a build on a device from scripts
and CI jobs without a display. The package also holds zeph-devservice, a local
stand-in for the service, for development and tests.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Run-time needs that no library link shows: aapt reads .apk files, the Qt platform plugins
# open the window, Qt's own translation makes its dialogs (files, standard buttons) speak the
# program's language, usbmuxd reaches an iOS device for its log. The device tools are only
# recommended, since a user may have devices of one platform only: adb lists, logs and installs
# Android devices, libimobiledevice-utils lists iOS devices and ideviceinstaller installs on them.
# libcurl is loaded with the first upload, not linked, so no library link shows it either.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "aapt, libcurl4, qt6-qpa-plugins, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "usbmuxd, adb, ideviceinstaller, libimobiledevice-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The package as a user gets it: built from this build, unpacked, run and checked.
if(ZEPH_BUILD_TESTS AND NOT ZEPH_SANITIZE)
  add_test(NAME package COMMAND ${CMAKE_SOURCE_DIR}/tests/package/check-package ${CMAKE_BINARY_DIR})
  set_tests_properties(package PROPERTIES TIMEOUT 300 LABELS slow)
endif()
