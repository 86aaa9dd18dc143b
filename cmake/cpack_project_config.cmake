# SPDX-License-Identifier: MIT
# Read by cpack once per package: the archive writers date every entry by
# SOURCE_DATE_EPOCH, so it is the commit's (packaging.cmake) unless the
# environment gives one.
if(NOT CPACK_SOURCE_DATE_EPOCH STREQUAL "" AND "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_SOURCE_DATE_EPOCH}")
endif()
