# SPDX-License-Identifier: MIT
# Read by ctest after the discovered tests: e2e_tests_TESTS holds their names.
foreach(test IN LISTS e2e_tests_TESTS)
  if(test MATCHES "Faults\\.|OutOfMemory\\.|CtrlCTakesTheLineAway")
    set_tests_properties("${test}" PROPERTIES COST 1000)
  endif()
endforeach()
