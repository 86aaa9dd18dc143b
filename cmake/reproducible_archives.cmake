# SPDX-License-Identifier: MIT
# Run by cpack on the packages it has made: the .tar.gz and the .zip list
# their files in the order the file system gave them and name the user who
# made them (the .zip also dates them in local time), so both are written
# again from what they hold (repack_archive.py); the .deb's three members
# carry the umask in their modes, which are set. The installer needs
# nothing more.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  return()
endif()
find_program(PYTHON3 python3)
if(NOT PYTHON3)
  message(WARNING "python3 is not installed: the .tar.gz, the .zip and the .deb keep the order, owner and modes cpack gave them")
  return()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.(tar\\.gz|zip|deb)$")
    execute_process(COMMAND "${PYTHON3}" "${CMAKE_CURRENT_LIST_DIR}/repack_archive.py" "${package}"
      "$ENV{SOURCE_DATE_EPOCH}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
