# SPDX-License-Identifier: MIT
# The manual pages, in English and in Polish: gzip-compressed into
# share/man/[pl/]man1 on Unix (as Debian wants them, with text_cipher_cp852
# a link to text_cipher's page), rendered as UTF-8 text beside the .exe
# files on Windows.
set(man_pages file_cipher text_cipher)
set(man_languages en pl)

if(WIN32)
  find_program(GROFF groff)
  if(NOT GROFF)
    message(WARNING "groff is not installed (apt-get install groff): the ZIP gets no manual pages")
    return()
  endif()
  foreach(language IN LISTS man_languages)
    foreach(page IN LISTS man_pages)
      if(language STREQUAL "en")
        set(source "${PROJECT_SOURCE_DIR}/man/${page}.1")
        set(text "${PROJECT_BINARY_DIR}/man/${page}.txt")
      else()
        set(source "${PROJECT_SOURCE_DIR}/man/${language}/${page}.1")
        set(text "${PROJECT_BINARY_DIR}/man/${page}.${language}.txt")
      endif()
      add_custom_command(OUTPUT "${text}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/man"
        COMMAND ${GROFF} -man -K utf8 -T utf8 -P -cbu "${source}" > "${text}"
        DEPENDS "${source}" VERBATIM)
      list(APPEND man_outputs "${text}")
    endforeach()
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${man_outputs})
  install(FILES ${man_outputs} DESTINATION ${doc_destination})
  return()
endif()

find_program(GZIP gzip REQUIRED)
foreach(language IN LISTS man_languages)
  if(language STREQUAL "en")
    set(from "${PROJECT_SOURCE_DIR}/man")
    set(to "${PROJECT_BINARY_DIR}/man/man1")
    set(destination "${CMAKE_INSTALL_MANDIR}/man1")
  else()
    set(from "${PROJECT_SOURCE_DIR}/man/${language}")
    set(to "${PROJECT_BINARY_DIR}/man/${language}/man1")
    set(destination "${CMAKE_INSTALL_MANDIR}/${language}/man1")
  endif()
  file(MAKE_DIRECTORY "${to}")
  set(installed "")
  foreach(page IN LISTS man_pages)
    # -n: no name or time in the archive, so the same page gives the same bytes.
    add_custom_command(OUTPUT "${to}/${page}.1.gz"
      COMMAND ${GZIP} -9 -n -c "${from}/${page}.1" > "${to}/${page}.1.gz"
      DEPENDS "${from}/${page}.1" VERBATIM)
    list(APPEND man_outputs "${to}/${page}.1.gz")
    list(APPEND installed "${to}/${page}.1.gz")
  endforeach()
  file(CREATE_LINK text_cipher.1.gz "${to}/text_cipher_cp852.1.gz" SYMBOLIC)
  install(FILES ${installed} "${to}/text_cipher_cp852.1.gz" DESTINATION "${destination}")
endforeach()
add_custom_target(manpages ALL DEPENDS ${man_outputs})
