# SPDX-License-Identifier: MIT
# cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DSOURCE_DATE_EPOCH=... -P make_packages.cmake
# Every package a release needs, in BINARY_DIR/packages: the .deb and the
# .tar.gz from the native build in BINARY_DIR, the .zip and the installer
# from a Windows build of the same sources in BINARY_DIR/windows, and
# SHA256SUMS of the four. All are dated SOURCE_DATE_EPOCH (the commit's),
# so the same commit gives the same bytes wherever it is built.
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DATE_EPOCH STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${SOURCE_DATE_EPOCH}")
else()
  message(WARNING "no SOURCE_DATE_EPOCH and no git commit to take it from: the packages carry the time they are made")
endif()

# A release has every package or none: what a missing tool would leave out
# stops it here.
foreach(tool x86_64-w64-mingw32-g++-posix makensis groff python3 dpkg-shlibdeps)
  find_program(found_${tool} ${tool})
  if(NOT found_${tool})
    message(FATAL_ERROR "${tool} is not installed: apt-get install g++-mingw-w64-x86-64-posix nsis groff python3 dpkg-dev")
  endif()
endforeach()

set(packages "${BINARY_DIR}/packages")
set(windows "${BINARY_DIR}/windows")
file(GLOB old_packages "${packages}/file-cipher*" "${packages}/SHA256SUMS"
  "${windows}/packages/file-cipher*")
if(old_packages)
  file(REMOVE ${old_packages})
endif()

function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ECHO STDOUT COMMAND_ERROR_IS_FATAL ANY)
endfunction()

foreach(generator DEB TGZ)
  run("${CMAKE_CPACK_COMMAND}" -G ${generator} --config "${BINARY_DIR}/CPackConfig.cmake"
    WORKING_DIRECTORY "${BINARY_DIR}")
endforeach()

run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${windows}" -G Ninja
  --toolchain "${SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake"
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCIPHER_WARNINGS_AS_ERRORS=ON)
run("${CMAKE_COMMAND}" --build "${windows}")
foreach(generator ZIP NSIS)
  run("${CMAKE_CPACK_COMMAND}" -G ${generator} --config "${windows}/CPackConfig.cmake"
    WORKING_DIRECTORY "${windows}")
endforeach()
file(GLOB windows_packages "${windows}/packages/file-cipher*")
file(COPY ${windows_packages} DESTINATION "${packages}")

file(GLOB made RELATIVE "${packages}" "${packages}/file-cipher*")
list(SORT made)
list(LENGTH made count)
if(NOT count EQUAL 4)
  message(FATAL_ERROR "expected four packages in ${packages}, found: ${made}")
endif()
set(sums "")
foreach(name IN LISTS made)
  file(SHA256 "${packages}/${name}" sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE "${packages}/SHA256SUMS" "${sums}")
message(STATUS "Packages and SHA256SUMS in ${packages}:\n${sums}")
