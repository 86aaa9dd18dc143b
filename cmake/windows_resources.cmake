# SPDX-License-Identifier: MIT
# Each .exe carries what Windows shows of a program: a version resource,
# in Polish and in English, and an application manifest (Windows 10 and 11,
# names longer than 260 characters, no elevation). The version is the
# project's, the publisher and the copyright line packaging.cmake's (from
# LICENSE).
set(company "${CPACK_PACKAGE_VENDOR}")
string(REPLACE "(c)" "©" copyright_en "${copyright}")
set(copyright_pl "${copyright_en}; licencja MIT")
string(APPEND copyright_en "; MIT License")

set(description_pl_file_cipher "Szyfrowanie pliku powtarzanym kluczem XOR")
set(description_en_file_cipher "Repeating-key XOR of a file")
set(description_pl_text_cipher "Szyfrowanie słowa powtarzanym kluczem XOR (pytanie o klucz w UTF-8)")
set(description_en_text_cipher "Repeating-key XOR of a typed word (key prompt in UTF-8)")
set(description_pl_text_cipher_cp852
  "Szyfrowanie słowa powtarzanym kluczem XOR (pytanie o klucz w kodzie 852)")
set(description_en_text_cipher_cp852 "Repeating-key XOR of a typed word (key prompt in code page 852)")

# Gives the executable TARGET the resources of PROGRAM at VERSION: the
# programs get the project's; the installer's test builds them at an
# earlier one as well.
function(add_windows_resources target program version)
  set(PROJECT_VERSION "${version}")
  # Windows counts versions in four numbers.
  string(REPLACE "." ";" numbers "${version}")
  list(LENGTH numbers count)
  while(count LESS 4)
    list(APPEND numbers 0)
    math(EXPR count "${count} + 1")
  endwhile()
  list(JOIN numbers "." version_dots)
  list(JOIN numbers "," version_commas)
  set(description_pl "${description_pl_${program}}")
  set(description_en "${description_en_${program}}")
  set(manifest "${PROJECT_BINARY_DIR}/windows/${target}.manifest")
  set(resource "${PROJECT_BINARY_DIR}/windows/${target}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest.in" "${manifest}" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in" "${resource}" @ONLY)
  target_sources(${target} PRIVATE "${resource}")
  # The resource compiler does not see that the manifest is read.
  set_property(SOURCE "${resource}" TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS
    "${manifest}")
endfunction()

foreach(program file_cipher text_cipher text_cipher_cp852)
  add_windows_resources(${program} ${program} "${PROJECT_VERSION}")
endforeach()
