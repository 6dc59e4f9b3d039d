# The Windows package: a ZIP for the service bench.
#
#   cd build-windows-x86 && cpack -G ZIP    # dlqj417-2.0.0.0-win32.zip
#
# The 32-bit build is the one to ship: the maker's QJUsbPuIf.dll is a 32-bit
# DLL, which a 64-bit program cannot load. The 64-bit build makes
# dlqj417-2.0.0.0-win64.zip the same way, for a 64-bit DLL should the maker
# ever have one.
#
# It holds dlqj417.exe, an example DLQJ417.ini, the operator documentation
# as text (CR LF line ends, so that any editor shows them) and
# report.schema.json, which the --report documents follow. The printer
# maker's QJUsbPuIf.dll comes with the printer's driver and is not part of it;
# the emulated one of the tests never is.
install(TARGETS dlqj417 RUNTIME DESTINATION .)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/DLQJ417.ini
               ${PROJECT_BINARY_DIR}/packaging/windows/DLQJ417.ini COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/docs/operator.md
               ${PROJECT_BINARY_DIR}/packaging/windows/operator.txt NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/packaging/windows/DLQJ417.ini
              ${PROJECT_BINARY_DIR}/packaging/windows/operator.txt
              ${PROJECT_SOURCE_DIR}/docs/report.schema.json
        DESTINATION .)

set(CPACK_PACKAGE_NAME dlqj417)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ORVAN QJ417 Update Tool: unattended firmware updater for QJ417 photo printers")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_SYSTEM_NAME win32)
endif()
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME}")
set(CPACK_GENERATOR ZIP)
# The debug information stays in the build tree.
set(CPACK_STRIP_FILES ON)
# CPack's module leaves the source package's name in CPACK_PACKAGE_FILE_NAME.
set(QJ_WINDOWS_PACKAGE ${CPACK_PACKAGE_FILE_NAME})
include(CPack)

# The package's contents, checked among the build's checks (it needs no
# Wine, so also in a build whose tests are off).
add_test(NAME package.zip_contents
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DPACKAGE=${QJ_WINDOWS_PACKAGE}
          -P ${PROJECT_SOURCE_DIR}/cmake/CheckWindowsZip.cmake)
set_tests_properties(package.zip_contents PROPERTIES LABELS package)
