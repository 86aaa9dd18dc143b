# SPDX-License-Identifier: MIT
# cpack: from the Windows build a ZIP of the three .exe, the README, LICENSE
# and the rendered manual pages, and an installer of the same files
# (cmake/windows/NSIS.template.in); a .tar.gz and a Debian package
# (cpack -G DEB) from a native build.
# One name wherever a user meets the project: the Debian package's, which
# installed systems know it by.
set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
# Published by the copyright holder that LICENSE names.
file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" copyright REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) [0-9]+ " "" CPACK_PACKAGE_VENDOR "${copyright}")
# The summary is the first line of description.txt, the description the
# rest, each one string with its lines as written: the package check reads
# them back from the .deb.
file(READ "${PROJECT_SOURCE_DIR}/cmake/description.txt" description)
string(STRIP "${description}" description)
string(FIND "${description}" "\n" end_of_summary)
string(SUBSTRING "${description}" 0 ${end_of_summary} CPACK_PACKAGE_DESCRIPTION_SUMMARY)
math(EXPR start_of_rest "${end_of_summary} + 1")
string(SUBSTRING "${description}" ${start_of_rest} -1 CPACK_PACKAGE_DESCRIPTION)
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)

# The same commit gives the same packages, byte for byte, wherever and
# whenever it is built. Every date in them is the commit's
# (SOURCE_DATE_EPOCH, which string(TIMESTAMP) and cpack's archive writers
# honour), unless one is given in the environment; outside a git checkout,
# with none given, the packages carry the time they were made.
set(source_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(source_date_epoch STREQUAL "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" RESULT_VARIABLE git_failed
      OUTPUT_VARIABLE source_date_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(git_failed)
      set(source_date_epoch "")
    else()
      # A new commit (or another one checked out) dates the next packages.
      execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --absolute-git-dir
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(EXISTS "${git_dir}/logs/HEAD")
        set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
          "${git_dir}/logs/HEAD")
      endif()
    endif()
  endif()
endif()
if(NOT source_date_epoch STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${source_date_epoch}")
endif()
# What cpack reads for that: the date for its archive writers; the files it
# stages dated and given modes that do not depend on the umask, for NSIS
# too, which stores every file's time; the .tar.gz and .zip written again
# in name order, owned by root.
set(CPACK_SOURCE_DATE_EPOCH "${source_date_epoch}")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/cpack_project_config.cmake")
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/reproducible_staging.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/reproducible_archives.cmake")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
  # The installer: NSIS, which cpack drives on Linux too (apt-get install nsis).
  find_program(MAKENSIS makensis)
  if(MAKENSIS)
    list(APPEND CPACK_GENERATOR NSIS)
  else()
    message(WARNING "makensis is not installed (apt-get install nsis): cpack makes no installer")
  endif()
  list(APPEND CMAKE_MODULE_PATH "${PROJECT_SOURCE_DIR}/cmake/windows")
  # One folder and one registration whatever the version, so that a newer
  # version replaces an older one. The registration keeps the key that
  # versions before the project took its one name made (cipher_tools): it
  # is how an installed copy is found and replaced, in its own folder. No
  # user sees the key; Settings shows the name.
  set(CPACK_PACKAGE_INSTALL_DIRECTORY "${CPACK_PACKAGE_NAME}")
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "cipher_tools")
  set(CPACK_NSIS_COPYRIGHT "${copyright}; MIT License")
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
  set(CPACK_DEBIAN_PACKAGE_NAME "${CPACK_PACKAGE_NAME}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "file-cipher developers <file-cipher@example.org>")
  set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

  # What Debian asks of every package's documents: a copyright file and a
  # compressed changelog.
  set(changelog "${PROJECT_BINARY_DIR}/debian/changelog")
  # The commit's date (SOURCE_DATE_EPOCH, above).
  string(TIMESTAMP release_date "%a, %d %b %Y 00:00:00 +0000" UTC)
  file(WRITE "${changelog}"
    "file-cipher (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
    "  * Release ${PROJECT_VERSION}.\n\n"
    " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${release_date}\n")
  add_custom_command(OUTPUT "${changelog}.gz"
    COMMAND ${GZIP} -9 -n -c "${changelog}" > "${changelog}.gz"
    DEPENDS "${changelog}" VERBATIM)
  add_custom_target(changelog ALL DEPENDS "${changelog}.gz")
  install(FILES "${changelog}.gz" DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES "${PROJECT_SOURCE_DIR}/cmake/copyright" DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # Every package a release needs, from this build and a Windows build of
  # the same sources under it, with their SHA256SUMS (make_packages.cmake):
  # the target `packages`, which the package preset builds.
  option(CIPHER_PACKAGES "Add the target packages: every package, Linux and Windows" OFF)
  if(CIPHER_PACKAGES)
    add_custom_target(packages
      COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}" "-DBINARY_DIR=${PROJECT_BINARY_DIR}"
        "-DSOURCE_DATE_EPOCH=${source_date_epoch}" -P "${PROJECT_SOURCE_DIR}/cmake/make_packages.cmake"
      USES_TERMINAL VERBATIM)
    add_dependencies(packages file_cipher text_cipher text_cipher_cp852 manpages changelog)
  endif()
endif()
include(CPack)
