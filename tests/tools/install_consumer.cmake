# Installs the build into a temporary prefix, checks what was installed, and
# builds and runs a small consumer program against it: once through
# find_package(ktspkg), once through pkg-config. Also runs the installed
# ktspkg program on the installed model package.
#
# cmake -DBUILD_DIR=... -DCONSUMER_SOURCE=... -DWORK_DIR=... -DGENERATOR=...
#       -DCXX=... -DEXTRA_FLAGS=... -DLIBDIR=... -DINCLUDEDIR=... -DDATADIR=...
#       -DBINDIR=... [-DPKG_CONFIG=...] -P install_consumer.cmake

foreach(var BUILD_DIR CONSUMER_SOURCE WORK_DIR GENERATOR CXX LIBDIR INCLUDEDIR DATADIR BINDIR)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "install_consumer.cmake: ${var} is not set")
  endif()
endforeach()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

run("cmake --install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

set(expected
  "${LIBDIR}/libktspkg.a"
  "${INCLUDEDIR}/ktspkg/api/package_api.h"
  "${INCLUDEDIR}/ktspkg/api/records.h"
  "${INCLUDEDIR}/ktspkg/platform/request.h"
  "${INCLUDEDIR}/ktspkg/platform/variant.h"
  "${INCLUDEDIR}/ktspkg/platform/error.h"
  "${INCLUDEDIR}/ktspkg/schema/version.h"
  "${BINDIR}/ktspkg"
  "${BINDIR}/ktspkg-demo"
  "${DATADIR}/ktspkg/models/strings.txt"
  "${DATADIR}/ktspkg/models/MDW-100/USA/v5/package.xml"
  "${DATADIR}/ktspkg/models/MDW-400L/USA/v8/package.xml"
  "${DATADIR}/ktspkg/models/MDW/00-constants.xml"
  "${LIBDIR}/cmake/ktspkg/ktspkgConfig.cmake"
  "${LIBDIR}/cmake/ktspkg/ktspkgConfigVersion.cmake"
  "${LIBDIR}/cmake/ktspkg/ktspkgTargets.cmake"
  "${LIBDIR}/pkgconfig/ktspkg.pc")
foreach(path IN LISTS expected)
  if(NOT EXISTS "${prefix}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

set(models "${prefix}/${DATADIR}/ktspkg/models")
set(expected_output "GetSystemModel() == 11")

# find_package(ktspkg)
run("configuring the consumer" "${CMAKE_COMMAND}" -S "${CONSUMER_SOURCE}"
  -B "${WORK_DIR}/consumer" -G "${GENERATOR}" "-DCMAKE_PREFIX_PATH=${prefix}"
  "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run("building the consumer" "${CMAKE_COMMAND}" --build "${WORK_DIR}/consumer")
run("running the consumer" "${CMAKE_COMMAND}" -E env "KTSPKG_HOME=${models}"
  "${WORK_DIR}/consumer/consumer")
string(STRIP "${run_output}" output)
if(NOT output STREQUAL expected_output)
  message(FATAL_ERROR "the consumer printed \"${output}\", expected \"${expected_output}\"")
endif()

# pkg-config
if(PKG_CONFIG)
  run("pkg-config" "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig"
    "${PKG_CONFIG}" --cflags --libs ktspkg)
  string(STRIP "${run_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
  run("compiling with pkg-config" "${CXX}" -std=c++20 ${extra}
    "${CONSUMER_SOURCE}/main.cpp" -o "${WORK_DIR}/consumer-pc" ${flags})
  run("running the pkg-config consumer" "${CMAKE_COMMAND}" -E env "KTSPKG_HOME=${models}"
    "${WORK_DIR}/consumer-pc")
  string(STRIP "${run_output}" output)
  if(NOT output STREQUAL expected_output)
    message(FATAL_ERROR "the pkg-config consumer printed \"${output}\"")
  endif()
endif()

# The installed program finds the three bundled versions in the installed
# model package.
run("the installed ktspkg" "${prefix}/${BINDIR}/ktspkg" --home "${models}" models --verify)
foreach(row "4 +MDW-100 +5 +1 USA" "6 +MDW-400L +7 +1 USA" "6 +MDW-400L +8 +1 USA")
  if(NOT run_output MATCHES "${row}")
    message(FATAL_ERROR "ktspkg models on the installed package lacks ${row}:\n${run_output}")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "installed, consumed and run: ok")
