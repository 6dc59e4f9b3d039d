# Installation and the Debian package.
#
#   cmake --install build [--prefix DIR]    # default prefix /usr/local
#   cd build && cpack -G DEB                # dlqj417_2.0.0.0_<arch>.deb, prefix /usr
#
# Layout under the prefix:
#   lib/dlqj417/dlqj417             the executable
#   lib/dlqj417/DLQJ417.ini         its settings, read beside the executable's
#                                   real path (a conffile in the package)
#   bin/dlqj417                     a relative link to the executable
#   lib/udev/rules.d/70-dlqj417.rules
#   share/doc/dlqj417/operator.md
if(NOT TARGET dlqj417)
  return()
endif()

set(QJ_PROGRAM_DIR lib/dlqj417)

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

install(TARGETS dlqj417 RUNTIME DESTINATION ${QJ_PROGRAM_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/DLQJ417.ini DESTINATION ${QJ_PROGRAM_DIR})
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging/bin)
file(CREATE_LINK ../${QJ_PROGRAM_DIR}/dlqj417 ${PROJECT_BINARY_DIR}/packaging/bin/dlqj417 SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/packaging/bin/dlqj417 DESTINATION bin)
install(FILES ${PROJECT_BINARY_DIR}/packaging/70-dlqj417.rules DESTINATION lib/udev/rules.d)
install(FILES ${PROJECT_SOURCE_DIR}/docs/operator.md DESTINATION share/doc/dlqj417)

# The Debian package.
set(CPACK_PACKAGE_NAME dlqj417)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ORVAN QJ417 Update Tool: unattended firmware updater for QJ417 photo printers")
set(CPACK_PACKAGE_CONTACT "dlqj417 maintainers <dlqj417@example.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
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
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, libusb-1.0-0 (>= 2:1.0.26)")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev")
set(QJ_PACKAGE_PROGRAM_DIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${QJ_PROGRAM_DIR})
configure_file(${PROJECT_SOURCE_DIR}/packaging/conffiles.in ${PROJECT_BINARY_DIR}/packaging/conffiles @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/packaging/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
