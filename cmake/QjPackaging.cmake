# Installation and the Debian package.
#
#   cmake --install build [--prefix DIR]    # default prefix /usr/local
#   cd build && cpack -G DEB                # dlqj417_2.0.0.0_<arch>.deb, prefix /usr
#
# Layout under the prefix:
#   lib/dlqj417/dlqj417             the executable
#   lib/dlqj417/DLQJ417.ini         a link to the settings: the tool reads the
#                                   file beside its executable's real path
#   bin/dlqj417                     a relative link to the executable
#   lib/udev/rules.d/70-dlqj417.rules
#   /lib/systemd/system/dlqj417-bench.service (lib/systemd/system/ under any
#                                   other prefix): the bench mode, not enabled
#   share/man/man1/dlqj417.1.gz
#   share/doc/dlqj417/              operator.md, report.schema.json,
#                                   events.schema.json, copyright, changelog.gz
#   share/dlqj417/                  report.schema.json and validate_report.py
#                                   (python3 validate_report.py SCHEMA FILE...)
# and the settings themselves, a configuration file, in /etc/dlqj417/ for the
# prefix /usr (the package) or in <prefix>/etc/dlqj417/ for any other. The
# settings' log goes to /var/log/dlqj417/ (made by the package's postinst, or
# by `cmake --install` onto this system) or to <prefix>/var/log/dlqj417/.
if(NOT TARGET dlqj417)
  return()
endif()
if(WIN32)
  include(QjPackagingWindows)
  return()
endif()

set(QJ_PROGRAM_DIR lib/dlqj417)
set(QJ_PACKAGE_MAINTAINER "The dlqj417 project <dlqj417@noreply.invalid>"
    CACHE STRING "Maintainer of the Debian package: name and address")

# The udev rule wants the identifiers as four lower-case hexadecimal digits.
function(qj_udev_id out value)
  string(TOLOWER "${value}" id)
  string(REGEX REPLACE "^0x" "" id "${id}")
  if(NOT id MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "USB identifier '${value}' is not a hexadecimal number")
  endif()
  string(LENGTH "${id}" length)
  if(length GREATER 4)
    message(FATAL_ERROR "USB identifier '${value}' has more than 16 bits")
  endif()
  while(length LESS 4)
    string(PREPEND id "0")
    math(EXPR length "${length} + 1")
  endwhile()
  set(${out} "${id}" PARENT_SCOPE)
endfunction()
qj_udev_id(QJ_UDEV_VENDOR "${QJ_USB_VENDOR_ID}")
qj_udev_id(QJ_UDEV_PRODUCT "${QJ_USB_PRODUCT_ID}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/70-dlqj417.rules.in
               ${PROJECT_BINARY_DIR}/packaging/70-dlqj417.rules @ONLY)

# The manual page, from its scdoc source, and the changelog, both compressed
# as Debian keeps them (gzip -9, no name or time stamp in the header).
set(QJ_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/docs/dlqj417.1.scd.in ${QJ_PACKAGING_OUT}/dlqj417.1.scd @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${QJ_PACKAGING_OUT}/changelog @ONLY)
find_program(QJ_SCDOC scdoc)
if(NOT QJ_SCDOC)
  message(FATAL_ERROR "scdoc, which writes the manual page, is missing: run tools/install-deps.sh")
endif()
add_custom_command(
  OUTPUT ${QJ_PACKAGING_OUT}/dlqj417.1
  COMMAND sh -c "'${QJ_SCDOC}' < dlqj417.1.scd > dlqj417.1"
  DEPENDS ${QJ_PACKAGING_OUT}/dlqj417.1.scd
  WORKING_DIRECTORY ${QJ_PACKAGING_OUT}
  COMMENT "Writing the manual page dlqj417(1)"
  VERBATIM)
foreach(text dlqj417.1 changelog)
  add_custom_command(
    OUTPUT ${QJ_PACKAGING_OUT}/${text}.gz
    COMMAND sh -c "gzip -9n < ${text} > ${text}.gz"
    DEPENDS ${QJ_PACKAGING_OUT}/${text}
    WORKING_DIRECTORY ${QJ_PACKAGING_OUT}
    VERBATIM)
endforeach()
add_custom_target(qj_package_texts ALL
  DEPENDS ${QJ_PACKAGING_OUT}/dlqj417.1 ${QJ_PACKAGING_OUT}/dlqj417.1.gz ${QJ_PACKAGING_OUT}/changelog.gz)
# Built with the program, so that a build of the program alone (the demo's)
# leaves nothing missing for `cmake --install` or cpack.
add_dependencies(dlqj417 qj_package_texts)

install(TARGETS dlqj417 RUNTIME DESTINATION ${QJ_PROGRAM_DIR})
file(MAKE_DIRECTORY ${QJ_PACKAGING_OUT}/bin)
file(CREATE_LINK ../${QJ_PROGRAM_DIR}/dlqj417 ${QJ_PACKAGING_OUT}/bin/dlqj417 SYMBOLIC)
install(FILES ${QJ_PACKAGING_OUT}/bin/dlqj417 DESTINATION bin)
install(FILES ${QJ_PACKAGING_OUT}/70-dlqj417.rules DESTINATION lib/udev/rules.d)
install(FILES ${QJ_PACKAGING_OUT}/dlqj417.1.gz DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/docs/operator.md ${PROJECT_SOURCE_DIR}/docs/report.schema.json
              ${PROJECT_SOURCE_DIR}/docs/events.schema.json
              ${PROJECT_SOURCE_DIR}/packaging/copyright ${QJ_PACKAGING_OUT}/changelog.gz
        DESTINATION share/doc/dlqj417)
install(FILES ${PROJECT_SOURCE_DIR}/docs/report.schema.json DESTINATION share/dlqj417)
install(FILES ${PROJECT_SOURCE_DIR}/tools/validate_report.py DESTINATION share/dlqj417)
# The settings: where they go depends on the prefix of the installation, so
# it is decided when installing. The package's link points to /etc by its
# absolute path, as links between top-level directories do; elsewhere the
# link is relative, so that the installed tree can move.
#
# The settings' log folder likewise: /var/log/dlqj417 for the prefix /usr,
# made here only when installing onto this system (no DESTDIR; the package's
# postinst makes it where the package is installed), <prefix>/var/log/dlqj417
# for any other prefix. A folder already there keeps its owner and mode.
install(CODE "
  set(qj_unit_source \"${PROJECT_SOURCE_DIR}/packaging/dlqj417-bench.service.in\")
  set(qj_settings_source \"${PROJECT_SOURCE_DIR}/packaging/DLQJ417.ini\")
  set(qj_program_dir \"${QJ_PROGRAM_DIR}\")
")
install(CODE [[
  set(qj_log_dir "/var/log/dlqj417")
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(qj_settings_dir "/etc/dlqj417")
    set(qj_settings_link "/etc/dlqj417/DLQJ417.ini")
    if("$ENV{DESTDIR}" STREQUAL "")
      set(qj_log_dir_made "${qj_log_dir}")
    endif()
  else()
    set(qj_settings_dir "${CMAKE_INSTALL_PREFIX}/etc/dlqj417")
    set(qj_settings_link "../../etc/dlqj417/DLQJ417.ini")
    set(qj_log_dir "${CMAKE_INSTALL_PREFIX}/var/log/dlqj417")
    set(qj_log_dir_made "$ENV{DESTDIR}${qj_log_dir}")
  endif()
  file(READ "${qj_settings_source}" qj_settings)
  string(REPLACE "\nLogFilePath=/var/log/dlqj417/" "\nLogFilePath=${qj_log_dir}/" qj_settings "${qj_settings}")
  string(LENGTH "${qj_log_dir}/DLQJ417.log" qj_log_length)
  if(qj_log_length GREATER 255)
    message(WARNING "The log's path ${qj_log_dir}/DLQJ417.log is longer than the 255 characters the tool reads: shorten the prefix or set LogFilePath")
  endif()
  set(qj_settings_file "$ENV{DESTDIR}${qj_settings_dir}/DLQJ417.ini")
  message(STATUS "Installing: ${qj_settings_file}")
  file(WRITE "${qj_settings_file}" "${qj_settings}")
  file(CHMOD "${qj_settings_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${qj_settings_file}")
  if(DEFINED qj_log_dir_made AND NOT IS_DIRECTORY "${qj_log_dir_made}")
    message(STATUS "Installing: ${qj_log_dir_made}")
    file(MAKE_DIRECTORY "${qj_log_dir_made}")
    file(CHMOD "${qj_log_dir_made}" DIRECTORY_PERMISSIONS
         OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
  set(qj_link "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${qj_program_dir}/DLQJ417.ini")
  message(STATUS "Installing: ${qj_link} -> ${qj_settings_link}")
  file(REMOVE "${qj_link}")
  file(CREATE_LINK "${qj_settings_link}" "${qj_link}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${qj_link}")

  # The bench mode's systemd unit, not enabled: in /lib/systemd/system for
  # the prefix /usr (where Debian keeps units), <prefix>/lib/systemd/system
  # for any other, starting the program of that prefix.
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(qj_unit_dir "/lib/systemd/system")
  else()
    set(qj_unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
  endif()
  file(READ "${qj_unit_source}" qj_unit)
  string(REPLACE "@QJ_PROGRAM@" "${CMAKE_INSTALL_PREFIX}/bin/dlqj417" qj_unit "${qj_unit}")
  set(qj_unit_file "$ENV{DESTDIR}${qj_unit_dir}/dlqj417-bench.service")
  message(STATUS "Installing: ${qj_unit_file}")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${qj_unit_dir}")
  file(WRITE "${qj_unit_file}" "${qj_unit}")
  file(CHMOD "${qj_unit_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${qj_unit_file}")
]])

# The Debian package.
set(CPACK_PACKAGE_NAME dlqj417)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unattended firmware updater for ORVAN QJ417 photo printers")
set(CPACK_PACKAGE_CONTACT "${QJ_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QJ_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed with DESTDIR and the prefix /usr, so that the settings land in
# /etc (see above).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION
    "dlqj417 updates the firmware data of every connected ORVAN QJ417 USB photo\nprinter, or of the one given by number, without asking anything. The log\nfile and the exit code report the outcome.")
# The debug information stays in the build tree; the version record stays in
# the executable.
set(CPACK_STRIP_FILES ON)
find_program(QJ_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QJ_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, libusb-1.0-0 (>= 2:1.0.26), libsystemd0")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev")
# The report's validator, share/dlqj417/validate_report.py, is run with python3
# (not executable: the tool itself needs no Python).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3, python3-jsonschema")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
