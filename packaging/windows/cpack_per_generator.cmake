# cpack reads this once per generator: the installer is
# bms-tools-<version>-win64-setup.exe, the zip bms-tools-<version>-win64.zip.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
endif()
