# SPDX-License-Identifier: MIT
# Run by cpack on the files it has staged, before it packs them: a folder
# gets rwxr-xr-x and a file rw-r--r-- (rwxr-xr-x where its owner may run
# it), whatever the umask they were made under, and every one the date of
# SOURCE_DATE_EPOCH, which the archive writers use anyway and makensis does
# not (the installer keeps each file's own time).
execute_process(COMMAND chmod -R u=rwX,go=rX "${CPACK_TEMPORARY_INSTALL_DIRECTORY}"
  COMMAND_ERROR_IS_FATAL ANY)
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  execute_process(COMMAND find "${CPACK_TEMPORARY_INSTALL_DIRECTORY}"
    -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
    COMMAND_ERROR_IS_FATAL ANY)
endif()
