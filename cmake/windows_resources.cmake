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
# Windows counts versions in four numbers.
set(version_dots "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
if(NOT PROJECT_VERSION_PATCH)
  set(version_dots "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0")
endif()
string(REPLACE "." "," version_commas "${version_dots}")

set(descriptions
  file_cipher "Szyfrowanie pliku powtarzanym kluczem XOR" "Repeating-key XOR of a file"
  text_cipher "Szyfrowanie słowa powtarzanym kluczem XOR (pytanie o klucz w UTF-8)"
    "Repeating-key XOR of a typed word (key prompt in UTF-8)"
  text_cipher_cp852 "Szyfrowanie słowa powtarzanym kluczem XOR (pytanie o klucz w kodzie 852)"
    "Repeating-key XOR of a typed word (key prompt in code page 852)")
while(descriptions)
  list(POP_FRONT descriptions program description_pl description_en)
  set(manifest "${PROJECT_BINARY_DIR}/windows/${program}.manifest")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest.in" "${manifest}" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in"
    "${PROJECT_BINARY_DIR}/windows/${program}.rc" @ONLY)
  target_sources(${program} PRIVATE "${PROJECT_BINARY_DIR}/windows/${program}.rc")
  # The resource compiler does not see that the manifest is read.
  set_property(SOURCE "${PROJECT_BINARY_DIR}/windows/${program}.rc" TARGET_DIRECTORY ${program}
    APPEND PROPERTY OBJECT_DEPENDS "${manifest}")
endwhile()
