# cpack: a ZIP of the three .exe and the README from the Windows build, a
# .tar.gz of the Linux programs from a native build.
set(CPACK_PACKAGE_NAME "cipher_tools")
set(CPACK_PACKAGE_VENDOR "cipher_tools")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file_cipher and text_cipher: repeating-key XOR console programs")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
include(CPack)
