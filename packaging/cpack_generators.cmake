# CPack reads this file once for each package it makes, with CPACK_GENERATOR
# naming that package's kind: the settings that differ between kinds.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  # One installation of the whole product tree, without the components
  # kept out of a plain install.
  set(CPACK_MONOLITHIC_INSTALL ON)
  set(CPACK_COMPONENTS_ALL "")
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
  # A self-contained product tree under /opt, plus the files of the
  # "debian" component outside it (gemx on the PATH, the manual page, the
  # copyright and changelog). Those have absolute destinations, so the
  # files are staged through DESTDIR, never written to the real system.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX "${CPACK_KESTRIN_DEB_PREFIX}")
  set(CPACK_PACKAGING_INSTALL_PREFIX "${CPACK_KESTRIN_DEB_PREFIX}")
  set(CPACK_COMPONENTS_ALL Unspecified debian)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_NAME "${CPACK_PACKAGE_NAME}")
  set(CPACK_DEBIAN_PACKAGE_SECTION vcs)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends is worked out from the binaries by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  # The product tree as it is, under one top folder: unpack it anywhere.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
elseif(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_NSIS_PACKAGE_NAME "Kestrin gemx ${CPACK_PACKAGE_VERSION}")
  set(CPACK_NSIS_DISPLAY_NAME "Kestrin gemx ${CPACK_PACKAGE_VERSION}")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES")
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Kestrin gemx")
  set(CPACK_NSIS_CONTACT "${CPACK_PACKAGE_CONTACT}")
  # Add/Remove Programs shows gemx's icon for the product.
  set(CPACK_NSIS_INSTALLED_ICON_NAME [=[bin\gemx.exe]=])
  # A running program's file can be neither replaced nor removed on
  # Windows: before the files are written, and before they are removed,
  # the installing user's running service is asked to end, as "gemx stop"
  # does. A first installation has no gemx.exe yet, and a failed stop is
  # left to show as a file the installer cannot replace. nsExec runs the
  # console program without a window.
  set(_kestrin_stop_service [=[
  IfFileExists "$INSTDIR\bin\gemx.exe" 0 +3
    nsExec::Exec '"$INSTDIR\bin\gemx.exe" stop'
    Pop $0
]=])
  # Files still in use after that (a library a host keeps loaded, a
  # program another session runs) are renamed aside before the package's
  # are written, and removed, or scheduled for the next restart, after
  # (in_use.nsh); the exit code says when a restart is needed (3010) or a
  # file could not be put in place (2).
  set(CPACK_NSIS_DEFINES "!include \"${CPACK_KESTRIN_PACKAGING_DIR}/in_use.nsh\"")
  set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS
      "${_kestrin_stop_service}\n  !insertmacro KestrinCleanAsides before\n  !insertmacro KestrinSetAsideInUse")
  set(CPACK_NSIS_FULL_INSTALL "!insertmacro KestrinPutFilesInPlace \"\${INST_DIR}\"")
  set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "  !insertmacro KestrinCleanAsides after")
  set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "${_kestrin_stop_service}\n  !insertmacro KestrinRemoveInUse")
endif()
