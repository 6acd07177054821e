# Test helpers: every test program is a GoogleTest program run under Wine through the emulator,
# after the prefix has been booted by the wine_prefix fixture.
set(QSYNC_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_SOURCE_DIR}/scripts/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file(${CMAKE_SOURCE_DIR}/scripts/wine-prefix.in ${CMAKE_BINARY_DIR}/wine-prefix @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run CACHE FILEPATH "" FORCE)

add_test(NAME wine_prefix_boot COMMAND ${CMAKE_BINARY_DIR}/wine-prefix boot)
set_tests_properties(wine_prefix_boot PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)
add_test(NAME wine_prefix_stop COMMAND ${CMAKE_BINARY_DIR}/wine-prefix stop)
set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine_prefix)

# qsync_add_gtest(NAME name SOURCES ... LIBS ... [FIXTURES ...])
function(qsync_add_gtest)
    cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;FIXTURES" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE qsync_testmain ${T_LIBS})
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED "wine_prefix;${T_FIXTURES}" TIMEOUT 600)
endfunction()

# Every tests/test_*.cpp of a folder becomes its own test program.
function(qsync_add_gtest_dir dir prefix)
    cmake_parse_arguments(T "" "" "LIBS;FIXTURES" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${dir}/test_*.cpp)
    foreach(src ${tests})
        get_filename_component(stem ${src} NAME_WE)
        string(REGEX REPLACE "^test_" "" stem ${stem})
        qsync_add_gtest(NAME ${prefix}_${stem} SOURCES ${src} LIBS ${T_LIBS} FIXTURES ${T_FIXTURES})
    endforeach()
endfunction()
