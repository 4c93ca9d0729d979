# Read by CPack when it makes the package (CPACK_PROJECT_CONFIG_FILE): the
# build must have been configured for the prefix the package installs into,
# since the program and the manual page name its documentation directory.
if(NOT CPACK_LOSTLINE_CONFIGURED_PREFIX STREQUAL CPACK_PACKAGING_INSTALL_PREFIX)
  message(FATAL_ERROR "the build is configured for ${CPACK_LOSTLINE_CONFIGURED_PREFIX}, the package installs "
                      "into ${CPACK_PACKAGING_INSTALL_PREFIX}: run make package, which configures it so")
endif()
