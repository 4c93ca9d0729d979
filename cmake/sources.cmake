# The program's source lists, read by the main build and by the fuzz build
# (fuzz/CMakeLists.txt), which compiles the same sources again. The includer
# sets LOSTLINE_HOST (posix or win32) first.
#   PLATFORM_SRC  the host adapters: platform/ and platform/<host>/
#   ENGINE_SRC    the engine
#   DRIVER_SRC    the driver without driver/main.cc (MAIN_SRC)
#   SEAM_SRC      the test build's seam, tests/seam/
#   FIXTURE_SRC   the fixture writer, tools/fixture/
get_filename_component(LOSTLINE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
file(GLOB PLATFORM_SRC CONFIGURE_DEPENDS
  ${LOSTLINE_ROOT}/platform/*.cc ${LOSTLINE_ROOT}/platform/${LOSTLINE_HOST}/*.cc)
file(GLOB ENGINE_SRC CONFIGURE_DEPENDS ${LOSTLINE_ROOT}/engine/*.cc)
set(MAIN_SRC ${LOSTLINE_ROOT}/driver/main.cc)
file(GLOB DRIVER_SRC CONFIGURE_DEPENDS ${LOSTLINE_ROOT}/driver/*.cc)
list(REMOVE_ITEM DRIVER_SRC ${MAIN_SRC})
file(GLOB SEAM_SRC CONFIGURE_DEPENDS ${LOSTLINE_ROOT}/tests/seam/*.cc)
file(GLOB FIXTURE_SRC CONFIGURE_DEPENDS ${LOSTLINE_ROOT}/tools/fixture/*.cc)
