# What the sources of each layer may include, kept by the build.
#
# Every source names a header by its path from the top of the tree
# ("engine/engine.h"), so the top as an include directory would let any
# source include anything. A layer is given instead views: directories in
# the build tree holding, at the same paths, one forwarding header for each
# header it may see. An include of any other header fails to build.
#
#   platform       every header of platform/ (and its host directories)
#   platform_face  the platform's interfaces: platform/*.h without the host
#                  interfaces (host_*.h), the seam (seam.h, dos_service.h) and
#                  the text files' shared insides (text_shared.h)
#   engine         every header of engine/
#   engine_face    engine/engine.h alone
#   driver         every header of driver/
#   seam           the test build's seam, tests/seam/*.h
#
# The platform sees the platform view; the engine its own view and the
# platform's face; the driver its own view and both faces. Tests and tools
# see the whole tree.

# lostline_header_view(VAR NAME HEADER...): makes the view NAME, with a
# forwarder for each HEADER (absolute paths below the source tree), and sets
# VAR to its directory. A forwarder only changes when its header moves, so
# a configure run rebuilds nothing; those of headers gone are removed.
function(lostline_header_view var name)
  set(dir ${CMAKE_BINARY_DIR}/views/${name})
  set(wanted)
  foreach(header ${ARGN})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${header})
    list(APPEND wanted ${dir}/${rel})
    file(CONFIGURE OUTPUT ${dir}/${rel}
      CONTENT "// Forwards to the source tree: see cmake/layers.cmake.\n#include \"${header}\"\n")
  endforeach()
  file(GLOB_RECURSE present ${dir}/*)
  foreach(old ${present})
    if(NOT old IN_LIST wanted)
      file(REMOVE ${old})
    endif()
  endforeach()
  set(${var} ${dir} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/*.h)
lostline_header_view(LOSTLINE_VIEW_PLATFORM platform ${headers})
set(face)
foreach(header ${headers})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/platform ${header})
  if(NOT rel MATCHES "^(.*/|host_.*|seam\\.h$|dos_service\\.h$|text_shared\\.h$)")
    list(APPEND face ${header})
  endif()
endforeach()
lostline_header_view(LOSTLINE_VIEW_PLATFORM_FACE platform_face ${face})

file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/*.h)
lostline_header_view(LOSTLINE_VIEW_ENGINE engine ${headers})
lostline_header_view(LOSTLINE_VIEW_ENGINE_FACE engine_face ${CMAKE_SOURCE_DIR}/engine/engine.h)

file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/driver/*.h)
lostline_header_view(LOSTLINE_VIEW_DRIVER driver ${headers})

file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/seam/*.h)
lostline_header_view(LOSTLINE_VIEW_SEAM seam ${headers})
unset(headers)
unset(face)
