# mozjpeg's jpegtran for --mozjpeg, built from the npm package's source archive that
# scripts/setup fetches, and placed beside ozm-c2e as "mozjpeg-jpegtran". Without
# the archive the build goes on and --mozjpeg reports the missing tool at run time.
include(ExternalProject)

set(FF_MOZJPEG_TARBALL "/var/cache/folioforge/mozjpeg-8.0.0.tgz"
    CACHE FILEPATH "npm pack of mozjpeg@8.0.0 (scripts/setup fetches it)")

set(_mozjpeg_sha256 2a28f72ac9991a53572e634efa668ab9bdafa4653aa6d771298f2212e49d9467)
set(_mozjpeg_ok FALSE)
if(EXISTS "${FF_MOZJPEG_TARBALL}")
  file(SHA256 "${FF_MOZJPEG_TARBALL}" _mozjpeg_actual)
  if(_mozjpeg_actual STREQUAL _mozjpeg_sha256)
    set(_mozjpeg_ok TRUE)
  else()
    message(WARNING "${FF_MOZJPEG_TARBALL} does not have the expected SHA-256; it is not built")
  endif()
endif()

if(_mozjpeg_ok)
  set(_mozjpeg_work "${CMAKE_BINARY_DIR}/mozjpeg")
  set(_mozjpeg_dest "${CMAKE_BINARY_DIR}/src/app/mozjpeg-jpegtran")
  ExternalProject_Add(mozjpeg_tool
    PREFIX "${_mozjpeg_work}/ep"
    DOWNLOAD_COMMAND ""
    SOURCE_DIR "${_mozjpeg_work}/ep/src"
    CONFIGURE_COMMAND ""
    BUILD_COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/build-mozjpeg" "${FF_MOZJPEG_TARBALL}" "${_mozjpeg_work}/tree"
                  "${_mozjpeg_dest}"
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS "${_mozjpeg_dest}"
    LOG_BUILD OFF)
  set(FF_MOZJPEG_TOOL "${_mozjpeg_dest}")
else()
  message(STATUS "mozjpeg source archive not found (${FF_MOZJPEG_TARBALL}); --mozjpeg will be unavailable")
endif()
