# Helpers shared by the component folders.

# kvw_archive(<archive> [LIBS <libs...>])
#
# The static library <archive> of the current folder; its modules join it
# with kvw_module. LIBS are linked by everything that links the archive.
function(kvw_archive archive)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  # An archive needs at least one source; its modules add the rest.
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/${archive}_archive.cc)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// Members of the archive are its modules.\n")
  endif()
  add_library(${archive} STATIC ${stub})
  target_include_directories(${archive} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  if(A_LIBS)
    target_link_libraries(${archive} PUBLIC ${A_LIBS})
  endif()
endfunction()

# kvw_module(<archive> <name> [LIBS <libs...>] [TEST_LIBS <libs...>] [TEST_PROPERTIES <props...>])
#
# Adds the module <name>.cc of the current folder to the archive target <archive>
# and, when <name>_test.cc stands beside it, a GoogleTest program <name>_test that
# links the archive. A module whose source is not in the tree is skipped.
function(kvw_module archive name)
  cmake_parse_arguments(M "" "" "LIBS;TEST_LIBS;TEST_PROPERTIES" ${ARGN})
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cc)
  if(NOT EXISTS ${src})
    return()
  endif()
  target_sources(${archive} PRIVATE ${src})
  if(M_LIBS)
    target_link_libraries(${archive} PUBLIC ${M_LIBS})
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}_test.cc)
    kvw_gtest(${name}_test ${name}_test.cc LIBS ${archive} ${M_TEST_LIBS}
              PROPERTIES ${M_TEST_PROPERTIES})
  endif()
endfunction()

# kvw_gtest(<target> <sources...> [LIBS <libs...>] [PROPERTIES <props...>])
#
# A GoogleTest program whose cases CTest runs one by one, each in a /tmp of
# its own (testing/private_tmp_main.cc).
function(kvw_gtest target)
  cmake_parse_arguments(T "" "" "LIBS;PROPERTIES" ${ARGN})
  add_executable(${target} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${T_LIBS} kvw_testing GTest::gtest GTest::gtest_main)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    CROSSCOMPILING_EMULATOR $<TARGET_FILE:kvw_private_tmp>)
  add_dependencies(${target} kvw_private_tmp)
  # A case is skipped by its exit status (77 from the launcher), never for a
  # skip line that its output may quote: the skip expression that
  # gtest_discover_tests sets is replaced by one that matches no output (an
  # end of the output followed by more text).
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES SKIP_REGULAR_EXPRESSION "$never" SKIP_RETURN_CODE 77 ${T_PROPERTIES})
endfunction()

# kvw_shell_test(<name> <script> [PROPERTIES <props...>])
#
# An end-to-end test written as a shell script, run in a /tmp of its own; it
# gets the folder of the built programs in KVW_BIN and the source tree in
# KVW_SRC. Exit status 77 marks it skipped (testing/skip.sh).
function(kvw_shell_test name script)
  cmake_parse_arguments(S "" "" "PROPERTIES" ${ARGN})
  add_test(NAME ${name} COMMAND $<TARGET_FILE:kvw_private_tmp> bash ${CMAKE_CURRENT_SOURCE_DIR}/${script})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "KVW_BIN=${CMAKE_BINARY_DIR}/bin;KVW_SRC=${CMAKE_SOURCE_DIR};KVW_BUILD=${CMAKE_BINARY_DIR}"
    SKIP_RETURN_CODE 77 ${S_PROPERTIES})
endfunction()
