# Each layer is one static library made of every .cpp in its folder tree, so
# adding a unit means adding a file, not editing a shared list.
#
#   kvhw_add_layer(NAME folder DEPS lib... [EXCLUDE regex])
function(kvhw_add_layer name)
  cmake_parse_arguments(L "" "EXCLUDE" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(L_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${L_EXCLUDE}")
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

# One GoogleTest executable per test folder: every .cpp in it.
#   kvhw_add_test_folder(NAME DEPS lib... [GUI] [TIMEOUT s] [LABELS label...])
# LABELS tag every test of the folder (ctest -L); "threads" marks the tests
# that `make test-tsan` runs under ThreadSanitizer.
# GUI tests run as one CTest test under xvfb-run, since each needs a display.
function(kvhw_add_test_folder name)
  cmake_parse_arguments(T "GUI" "TIMEOUT" "DEPS;LABELS" ${ARGN})
  # test_<layer> takes its sources from tests/<layer>/.
  string(REGEX REPLACE "^test_" "" folder "${name}")
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock Threads::Threads)
  # The code under test keeps the build's optimisation; the tests themselves
  # (GoogleTest macros, tables of cases) compile at -Og, which halves their
  # share of a cold build and keeps them debuggable.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>)
  if(T_GUI)
    # One entry point for every GUI test executable: wx without a main loop.
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/gui_support/gui_test_main.cpp)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_GUI)
    find_program(XVFB_RUN xvfb-run REQUIRED)
    add_test(NAME ${name}
             COMMAND ${XVFB_RUN} -a -s "-screen 0 1600x1000x24" $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
                         ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:halt_on_error=1;NO_AT_BRIDGE=1")
  else()
    set(props TIMEOUT ${T_TIMEOUT})
    if(T_LABELS)
      list(APPEND props LABELS "${T_LABELS}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
  endif()
endfunction()
