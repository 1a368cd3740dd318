# The release packages: Debian package and tarball on Linux, NSIS installer
# and zip for 32-bit Windows. ./run-package makes them from Release builds;
# per-generator settings are in cpack_generators.cmake, which CPack reads
# when it makes each package.

set(KESTRIN_PACKAGE_NAME kestrin-gemx)
# Where the Debian package puts the product tree.
set(KESTRIN_DEB_PREFIX /opt/${KESTRIN_PACKAGE_NAME})
set(KESTRIN_MAINTAINER "Kestrin gemx maintainers <gemx-maintainers@kestrin.invalid>")

if(NOT WIN32)
  # Files only the Debian package carries, outside the product tree: gemx on
  # the PATH, its manual page where man finds it, its bash completion where
  # bash-completion finds it, the copyright and changelog Debian's policy
  # asks for, and lintian's overrides. They are absolute paths, so they are
  # kept out of a plain install (EXCLUDE_FROM_ALL).
  set(deb_dir ${CMAKE_CURRENT_BINARY_DIR}/debian)
  file(MAKE_DIRECTORY ${deb_dir})
  # The link resolves to the real program, which finds its product tree from
  # its own file, not from the link's folder.
  file(CREATE_LINK ${KESTRIN_DEB_PREFIX}/bin/gemx ${deb_dir}/gemx SYMBOLIC)
  configure_file(debian/changelog.in ${deb_dir}/changelog @ONLY)
  find_program(KESTRIN_GZIP gzip REQUIRED)
  # -n leaves the name and time out, so the same sources give the same bytes.
  add_custom_command(OUTPUT ${deb_dir}/gemx.1.gz ${deb_dir}/changelog.gz
                     COMMAND ${KESTRIN_GZIP} -9nc ${CMAKE_CURRENT_BINARY_DIR}/gemx.1 > ${deb_dir}/gemx.1.gz
                     COMMAND ${KESTRIN_GZIP} -9nc ${deb_dir}/changelog > ${deb_dir}/changelog.gz
                     DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/gemx.1 ${deb_dir}/changelog
                     VERBATIM)
  add_custom_target(kestrin_debian_files ALL DEPENDS ${deb_dir}/gemx.1.gz ${deb_dir}/changelog.gz)
  install(FILES ${deb_dir}/gemx DESTINATION /usr/bin COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${deb_dir}/gemx.1.gz DESTINATION /usr/share/man/man1 COMPONENT debian EXCLUDE_FROM_ALL)
  # The bash completion where bash-completion looks for it: a copy of the
  # product tree's file, as the manual page is of the tree's page.
  if(GEMX_COMPLETION_SCRIPT)
    install(FILES ${GEMX_COMPLETION_SCRIPT} DESTINATION /usr/share/bash-completion/completions RENAME gemx
            COMPONENT debian EXCLUDE_FROM_ALL)
  endif()
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/debian/copyright ${deb_dir}/changelog.gz
          DESTINATION /usr/share/doc/${KESTRIN_PACKAGE_NAME} COMPONENT debian EXCLUDE_FROM_ALL)
  # What lintian reports of the /opt tree, and why it is so.
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/debian/lintian-overrides DESTINATION /usr/share/lintian/overrides
          RENAME ${KESTRIN_PACKAGE_NAME} COMPONENT debian EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME ${KESTRIN_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Kestrin gemx project")
set(CPACK_PACKAGE_CONTACT ${KESTRIN_MAINTAINER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "per-user launcher service for version-control user-interface operations")
set(CPACK_PACKAGE_DESCRIPTION [=[The gemx launcher bridge and service hand six user-interface operations of a
version-control command-line client (deliver, rebase, update, history,
version tree, find merge) to a per-user launcher service. The bridge library
starts the service when it does not run and sends it each request over a
pipe only the user can reach. It contains the bridge library with its
header, CMake package and pkg-config file, the service and helper programs,
the stand-in support libraries, and the gemx command-line client.]=])
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Kestrin gemx")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/debian/copyright)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cpack_generators.cmake)
# Read by cpack_generators.cmake.
set(CPACK_KESTRIN_DEB_PREFIX ${KESTRIN_DEB_PREFIX})
set(CPACK_KESTRIN_PACKAGING_DIR ${CMAKE_CURRENT_SOURCE_DIR})

if(WIN32)
  set(CPACK_GENERATOR NSIS ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()

include(CPack)
