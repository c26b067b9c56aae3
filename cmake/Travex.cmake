# Build settings and helpers shared by every folder of the toolkit.

# Assertions stay active in every build type: violated preconditions must end the process
# whatever the optimisation level, so NDEBUG is never defined.
foreach(cfg RELEASE RELWITHDEBINFO MINSIZEREL)
  foreach(lang C CXX)
    string(REGEX REPLACE "(^| )[-/]DNDEBUG( |$)" " " CMAKE_${lang}_FLAGS_${cfg} "${CMAKE_${lang}_FLAGS_${cfg}}")
  endforeach()
endforeach()

add_compile_options(-Wall -Wextra)

if(TRAVEX_SANITIZE)
  add_compile_options(-fsanitize=${TRAVEX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TRAVEX_SANITIZE})
endif()

# Adds every immediate subfolder that has a CMakeLists.txt, in name order, so that folders can
# be added without touching their parent.
function(travex_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# travex_test(NAME name SOURCES files... LIBS targets... [LABELS labels...])
# One GoogleTest program, its tests registered one by one with CTest.
function(travex_test)
  cmake_parse_arguments(T "" "NAME;SLOW" "SOURCES;LIBS;LABELS" ${ARGN})
  if(TRAVEX_ONLY_CONCURRENCY_TESTS AND NOT "concurrency" IN_LIST T_LABELS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(T_SLOW)
    # The tests matching the SLOW filter carry the slow label; the others do not.
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         TEST_FILTER "-${T_SLOW}" PROPERTIES LABELS "${T_LABELS}")
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         TEST_FILTER "${T_SLOW}" PROPERTIES LABELS "slow;${T_LABELS}")
  else()
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# travex_bench(NAME name SOURCES files... LIBS targets...)
function(travex_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
