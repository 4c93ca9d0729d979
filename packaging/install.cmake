# Install rules and the Debian package of lostline.
#
#   bin/lostline              stripped (make install --strip, CPACK_STRIP_FILES)
#   share/man/man1/lostline.1 (gzip-compressed when gzip is at hand)
#   share/doc/lostline/README.md, docs/*.md (the pages it links to)
#   share/doc/lostline/demo/   the demo board, its user database already built
#   share/doc/lostline/examples/systemd/  the service, timer and path units
#
# The demo's database is generated into the build tree from demo/users.txt by
# mkfixture, with the same shape as demo/run-demo.sh builds it; nothing binary
# is kept in the source tree.

include(GNUInstallDirs)

set(LOSTLINE_PKG_DIR ${CMAKE_BINARY_DIR}/packaging)
set(LOSTLINE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/lostline)
set(LOSTLINE_DEMO_DIR ${LOSTLINE_DOC_DIR}/demo)

# --- Manual page ------------------------------------------------------------
# The page carries the project version and the documentation directory of
# the install prefix (LOSTLINE_FULL_DOC_DIR, which --help names too); the
# copy in the build tree has them filled in. These two alone are replaced:
# the page documents the board's @-codes (@07@, @PAUSE@, ...), which
# configure_file would take for variables and blank out.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/lostline.1)
file(READ ${CMAKE_SOURCE_DIR}/packaging/lostline.1 LOSTLINE_PAGE_TEXT)
string(REPLACE "@PROJECT_VERSION@" "${PROJECT_VERSION}" LOSTLINE_PAGE_TEXT "${LOSTLINE_PAGE_TEXT}")
string(REPLACE "@LOSTLINE_DOC_DIR@" "${LOSTLINE_FULL_DOC_DIR}" LOSTLINE_PAGE_TEXT "${LOSTLINE_PAGE_TEXT}")
# Written beside and copied over only when it differs, so that an unchanged
# page is not compressed again.
file(WRITE ${LOSTLINE_PKG_DIR}/page/lostline.1.new "${LOSTLINE_PAGE_TEXT}")
configure_file(${LOSTLINE_PKG_DIR}/page/lostline.1.new ${LOSTLINE_PKG_DIR}/page/lostline.1 COPYONLY)
find_program(LOSTLINE_GZIP gzip)
if(LOSTLINE_GZIP)
  set(LOSTLINE_MANPAGE ${LOSTLINE_PKG_DIR}/lostline.1.gz)
  # -n leaves out name and time stamp, so the same page gives the same bytes.
  add_custom_command(
    OUTPUT ${LOSTLINE_MANPAGE}
    COMMAND ${LOSTLINE_GZIP} -9 -n -c ${LOSTLINE_PKG_DIR}/page/lostline.1 > ${LOSTLINE_MANPAGE}
    DEPENDS ${LOSTLINE_PKG_DIR}/page/lostline.1
    COMMENT "Compressing the manual page")
else()
  set(LOSTLINE_MANPAGE ${LOSTLINE_PKG_DIR}/page/lostline.1)
endif()

# --- Demo user database -----------------------------------------------------
set(LOSTLINE_DEMO_DB ${LOSTLINE_PKG_DIR}/demo-db)
set(LOSTLINE_DEMO_DB_FILES ${LOSTLINE_DEMO_DB}/allusers.DAT ${LOSTLINE_DEMO_DB}/allusers.IX)
add_custom_command(
  OUTPUT ${LOSTLINE_DEMO_DB_FILES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LOSTLINE_DEMO_DB}
  COMMAND mkfixture --users ${CMAKE_SOURCE_DIR}/demo/users.txt --reclen 1024 --keylen 25
          ${LOSTLINE_DEMO_DB}/allusers
  DEPENDS mkfixture ${CMAKE_SOURCE_DIR}/demo/users.txt
  COMMENT "Building the demo board's user database"
  VERBATIM)

# The board's notice directory starts empty.
file(MAKE_DIRECTORY ${LOSTLINE_PKG_DIR}/demo-users/USERS)

# Part of the default build, so that an install never meets a missing file.
add_custom_target(lostline_install_files ALL DEPENDS ${LOSTLINE_MANPAGE} ${LOSTLINE_DEMO_DB_FILES})

# --- Install rules ----------------------------------------------------------
install(TARGETS lostline RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${LOSTLINE_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${LOSTLINE_DOC_DIR})
# The pages the README links to, beside it as in the source tree; the notes
# waiting to be folded in (docs/pending/) are not documents yet.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${LOSTLINE_DOC_DIR}/docs
  FILES_MATCHING PATTERN "*.md" PATTERN "pending" EXCLUDE)

# The demo board as the board keeps it; run-demo.sh works on the source tree
# only, so the installed copy carries RUNNING.txt in its place.
install(FILES
  ${CMAKE_SOURCE_DIR}/demo/README.md
  ${CMAKE_SOURCE_DIR}/demo/lostline.cfg
  ${CMAKE_SOURCE_DIR}/demo/LOSTLINE.MSG
  ${CMAKE_SOURCE_DIR}/demo/users.txt
  DESTINATION ${LOSTLINE_DEMO_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/demo-RUNNING.txt
  DESTINATION ${LOSTLINE_DEMO_DIR} RENAME RUNNING.txt)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/demo/LOGS DESTINATION ${LOSTLINE_DEMO_DIR})
install(FILES ${LOSTLINE_DEMO_DB_FILES} DESTINATION ${LOSTLINE_DEMO_DIR}/DB)
install(DIRECTORY ${LOSTLINE_PKG_DIR}/demo-users/USERS DESTINATION ${LOSTLINE_DEMO_DIR})

# The units that run LOSTLINE after every call (docs/scheduling.md), as
# examples: the sysop sets the board's account and directories in them.
set(LOSTLINE_UNITS lostline.service lostline.timer lostline.path)
list(TRANSFORM LOSTLINE_UNITS PREPEND ${CMAKE_SOURCE_DIR}/packaging/systemd/)
install(FILES ${LOSTLINE_UNITS} DESTINATION ${LOSTLINE_DOC_DIR}/examples/systemd)

# --- Debian package ---------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lostline)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "LOSTLINE developers")
set(CPACK_PACKAGE_CONTACT "LOSTLINE developers <lostline@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "leaves a notice for every BBS caller whose modem dropped carrier")
set(CPACK_PACKAGE_DESCRIPTION
    "LOSTLINE reads a bulletin-board system's activity log, finds every call\n\
that ended in a dropped carrier, looks the caller up in the board's user\n\
database and leaves that caller a notice file that the board shows at the\n\
next logon. It runs unattended from the board's batch job or from cron.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The program and the page name the documentation directory of the prefix
# the build was configured for: the package is made only from a build
# configured for /usr (make package does so), never one that would point
# its users to /usr/local.
set(CPACK_LOSTLINE_CONFIGURED_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/packaging/cpack-prefix.cmake)
# The package holds the program, its page and the demo's database, which
# make package builds before it runs CPack; CPack's own build step would
# build everything else too (the tests, the benchmarks), one job at a time
# and without a word.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "LOSTLINE developers <lostline@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies come from the binary when dpkg-shlibdeps (dpkg-dev) and
# file, which the DEB generator uses to find the binaries, are at hand.
find_program(LOSTLINE_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(LOSTLINE_FILE file)
if(LOSTLINE_DPKG_SHLIBDEPS AND LOSTLINE_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

include(CPack)

# --- Test of what is installed ------------------------------------------------
# The page as `make install` leaves it must keep every @-code of its source,
# and be where lostline --help says.
if(LOSTLINE_TESTS AND GTest_FOUND)
  add_test(NAME packaging_installed_page
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/packaging/installed_page_test.sh
            ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} ${LOSTLINE_FULL_DOC_DIR}
            ${CMAKE_INSTALL_PREFIX} $<TARGET_FILE:lostline>)
  # The scheduling examples as installed, against the page that shows them.
  add_test(NAME packaging_installed_examples
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/packaging/installed_examples_test.sh
            ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} $<TARGET_FILE:lostline>)
  # The documented cron lines and the service's command, run on a board;
  # skipped while the program has no --new.
  add_test(NAME packaging_documented_schedules
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/packaging/documented_schedules_test.sh
            ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} $<TARGET_FILE:lostline>)
  set_tests_properties(packaging_documented_schedules PROPERTIES SKIP_RETURN_CODE 77)
endif()
