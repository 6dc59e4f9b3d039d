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
#   share/man/man1/dlqj417.1.gz
#   share/doc/dlqj417/              operator.md, report.schema.json,
#                                   events.schema.json, copyright, changelog.gz
# and the settings themselves, a configuration file, in /etc/dlqj417/ for the
# prefix /usr (the package) or in <prefix>/etc/dlqj417/ for any other.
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
# The settings: where they go depends on the prefix of the installation, so
# it is decided when installing. The package's link points to /etc by its
# absolute path, as links between top-level directories do; elsewhere the
# link is relative, so that the installed tree can move.
install(CODE "
  set(qj_settings_source \"${PROJECT_SOURCE_DIR}/packaging/DLQJ417.ini\")
  set(qj_program_dir \"${QJ_PROGRAM_DIR}\")
")
install(CODE [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(qj_settings_dir "/etc/dlqj417")
    set(qj_settings_link "/etc/dlqj417/DLQJ417.ini")
  else()
    set(qj_settings_dir "${CMAKE_INSTALL_PREFIX}/etc/dlqj417")
    set(qj_settings_link "../../etc/dlqj417/DLQJ417.ini")
  endif()
  file(INSTALL "${qj_settings_source}" DESTINATION "${qj_settings_dir}")  # under DESTDIR
  set(qj_link "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${qj_program_dir}/DLQJ417.ini")
  message(STATUS "Installing: ${qj_link} -> ${qj_settings_link}")
  file(REMOVE "${qj_link}")
  file(CREATE_LINK "${qj_settings_link}" "${qj_link}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${qj_link}")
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
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
