# JSON for the run's report, the printer list and the USB recordings comes from
# nlohmann-json (Debian's nlohmann-json3-dev). It is header-only, so the same
# headers serve the Linux build and the cross-compiled Windows builds; the
# Windows builds must not see the host's /usr/include as a whole, so the
# headers are reached through a link of their own folder in the build tree.
find_path(QJ_NLOHMANN_JSON_DIR nlohmann/json.hpp
  PATHS /usr/include /usr/local/include
  NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT QJ_NLOHMANN_JSON_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev (tools/install-deps.sh build)")
endif()
set(qj_json_include "${CMAKE_BINARY_DIR}/qj_json_include")
file(MAKE_DIRECTORY "${qj_json_include}")
if(NOT EXISTS "${qj_json_include}/nlohmann")
  file(CREATE_LINK "${QJ_NLOHMANN_JSON_DIR}/nlohmann" "${qj_json_include}/nlohmann" SYMBOLIC)
endif()
add_library(qj_json INTERFACE)
target_include_directories(qj_json SYSTEM INTERFACE "${qj_json_include}")
target_compile_definitions(qj_json INTERFACE JSON_USE_IMPLICIT_CONVERSIONS=0)
