# The Debian package "vdm", built with CPack from the installed layout (packaging/CMakeLists.txt):
#   cmake --build --preset linux --target package     ->  build/linux/vdm_<version>_<arch>.deb
# Its maintainer scripts enable and start the units, install the driver package into the store,
# and keep the configuration store and the devices until the package is purged.

set(VDM_PACKAGE_MAINTAINER "VDM maintainers <maintainers@vdm.example.org>" CACHE STRING
    "The Maintainer field of the Debian package")

# The maintainer scripts and the units name the programs' folder.
foreach(script postinst prerm postrm)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${script}.in ${CMAKE_CURRENT_BINARY_DIR}/debian/${script} @ONLY)
endforeach()

# The changelog, compressed as Debian wants it (highest compression, no name or time stamp).
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
    COMMAND gzip -9nkf ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog
    COMMENT "Compressing the package's changelog")
add_custom_target(vdm_package_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz ${CMAKE_CURRENT_LIST_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME vdm)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vdm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VDM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "virtual sound cards whose audio runs through a processing engine")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VDM_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary in front as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "VDM turns an audio-processing engine into virtual sound cards. vdm-service
processes the audio of every virtual device through the engine and installs
the driver, adds and removes devices and controls its own service;
vdm-manager is the desktop manager that sets the devices up and watches their
levels. This package runs them with the reference engine and the reference
virtual audio driver (vdm-vaudiod), started at boot by systemd.")
# The libraries the programs link; the helpers run at times (opening addresses, the elevation
# prompt, the event viewer's terminal) are only recommended.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, xdg-utils, x-terminal-emulator")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_BINARY_DIR}/debian/postinst
    ${CMAKE_CURRENT_BINARY_DIR}/debian/prerm
    ${CMAKE_CURRENT_BINARY_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
