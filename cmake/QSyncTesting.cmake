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

# qsync_add_gtests(PREFIX prefix DIR dir TESTS name... [LIBS ...] [FIXTURES ...])
# One test program per name: <dir>/test_<name>.cpp becomes <prefix>_<name>. A new test file is
# added to its folder's list; a test_*.cpp of the folder missing from the list stops the
# configuration, so that no test is left out unnoticed.
function(qsync_add_gtests)
    cmake_parse_arguments(T "" "PREFIX;DIR" "TESTS;LIBS;FIXTURES" ${ARGN})
    get_filename_component(dir ${T_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set(listed)
    foreach(name ${T_TESTS})
        list(APPEND listed ${dir}/test_${name}.cpp)
    endforeach()
    file(GLOB present CONFIGURE_DEPENDS ${dir}/test_*.cpp)
    foreach(src ${present})
        if(NOT src IN_LIST listed)
            get_filename_component(stem ${src} NAME_WE)
            string(REGEX REPLACE "^test_" "" stem ${stem})
            message(FATAL_ERROR "${src} is not in the TESTS list of its folder: add ${stem} to the "
                                "qsync_add_gtests call in ${CMAKE_CURRENT_LIST_FILE}")
        endif()
    endforeach()
    foreach(name ${T_TESTS})
        qsync_add_gtest(NAME ${T_PREFIX}_${name} SOURCES ${dir}/test_${name}.cpp LIBS ${T_LIBS}
                        FIXTURES ${T_FIXTURES})
    endforeach()
endfunction()

# qsync_check_sources(dir)
# Every .cpp beside a CMakeLists.txt of the project is a source of one of that folder's targets;
# one that no list names stops the configuration. Walks the folders added below dir.
function(qsync_check_sources dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub ${subdirs})
        string(FIND "${sub}/" "${CMAKE_SOURCE_DIR}/" at)
        if(at EQUAL 0)
            qsync_check_sources(${sub})
        endif()
    endforeach()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    set(listed)
    foreach(target ${targets})
        get_target_property(sources ${target} SOURCES)
        foreach(src ${sources})
            get_filename_component(src ${src} ABSOLUTE BASE_DIR ${dir})
            list(APPEND listed ${src})
        endforeach()
    endforeach()
    file(GLOB present CONFIGURE_DEPENDS ${dir}/*.cpp)
    foreach(src ${present})
        if(NOT src IN_LIST listed)
            message(FATAL_ERROR "${src} is a source of no target: add it to a list in ${dir}/CMakeLists.txt")
        endif()
    endforeach()
endfunction()

# ---- IDL and COM servers ------------------------------------------------------------------
set(QSYNC_WIDL i686-w64-mingw32-widl)
set(QSYNC_WINE_IDL_DIR /usr/include/wine/wine/windows)
set(QSYNC_WINE_TLB_DIR /usr/lib/i386-linux-gnu/wine/i386-windows)

# qsync_add_idl(NAME idlfile OUTDIR dir [INCLUDES dir...] [DEPENDS target-or-file...])
# Runs widl on one IDL file: <OUTDIR>/<stem>.h, <stem>_i.c and <stem>.tlb. The imports of the
# IDL are found in the INCLUDES folders, its importlib type libraries in OUTDIR and INCLUDES.
# widl's wrong LIBID byte (see platform/idl/fix-tlb-libid.pl) is mended in the .tlb.
# Sets <stem>_IDL_HEADER, <stem>_IDL_IID, <stem>_IDL_TLB in the caller's scope.
function(qsync_add_idl idl)
    cmake_parse_arguments(T "" "OUTDIR" "INCLUDES;DEPENDS" ${ARGN})
    get_filename_component(stem ${idl} NAME_WE)
    get_filename_component(idl_dir ${idl} DIRECTORY)
    set(flags -m32 -I${QSYNC_WINE_IDL_DIR} -I${idl_dir} -L${QSYNC_WINE_TLB_DIR} -L${T_OUTDIR})
    foreach(dir ${T_INCLUDES})
        list(APPEND flags -I${dir} -L${dir})
    endforeach()
    add_custom_command(
        OUTPUT ${T_OUTDIR}/${stem}.h ${T_OUTDIR}/${stem}_i.c ${T_OUTDIR}/${stem}.tlb
        COMMAND ${CMAKE_COMMAND} -E make_directory ${T_OUTDIR}
        COMMAND ${QSYNC_WIDL} ${flags} -t -h -u ${idl} -H ${T_OUTDIR}/${stem}.h -T ${T_OUTDIR}/${stem}.tlb
                -U ${T_OUTDIR}/${stem}_i.c
        COMMAND perl ${CMAKE_SOURCE_DIR}/platform/idl/fix-tlb-libid.pl ${idl} ${T_OUTDIR}/${stem}.tlb
        DEPENDS ${idl} ${T_DEPENDS} ${CMAKE_SOURCE_DIR}/platform/idl/fix-tlb-libid.pl
        COMMENT "widl ${stem}.idl"
        VERBATIM)
    set(${stem}_IDL_HEADER ${T_OUTDIR}/${stem}.h PARENT_SCOPE)
    set(${stem}_IDL_IID ${T_OUTDIR}/${stem}_i.c PARENT_SCOPE)
    set(${stem}_IDL_TLB ${T_OUTDIR}/${stem}.tlb PARENT_SCOPE)
endfunction()

# qsync_com_fixture(FIXTURE name TARGETS dll... [GONE key...])
# A CTest fixture that registers the built COM servers in the test prefix with regsvr32 (after
# the prefix is booted) and unregisters them after the tests that require it. Each GONE
# registry key (such as HKCR\\CLSID\\{...}) must be absent after the unregistration.
function(qsync_com_fixture)
    cmake_parse_arguments(T "" "FIXTURE" "TARGETS;GONE" ${ARGN})
    set(unregister_tests)
    foreach(target ${T_TARGETS})
        add_test(NAME ${T_FIXTURE}_register_${target}
                 COMMAND ${CMAKE_BINARY_DIR}/wine-run regsvr32 /s $<TARGET_FILE:${target}>)
        set_tests_properties(${T_FIXTURE}_register_${target} PROPERTIES
                             FIXTURES_SETUP ${T_FIXTURE} FIXTURES_REQUIRED wine_prefix TIMEOUT 120)
        add_test(NAME ${T_FIXTURE}_unregister_${target}
                 COMMAND ${CMAKE_BINARY_DIR}/wine-run regsvr32 /s /u $<TARGET_FILE:${target}>)
        set_tests_properties(${T_FIXTURE}_unregister_${target} PROPERTIES
                             FIXTURES_CLEANUP ${T_FIXTURE} FIXTURES_REQUIRED wine_prefix TIMEOUT 120)
        list(APPEND unregister_tests ${T_FIXTURE}_unregister_${target})
    endforeach()
    set(index 0)
    foreach(key ${T_GONE})
        math(EXPR index "${index} + 1")
        add_test(NAME ${T_FIXTURE}_gone_${index} COMMAND ${CMAKE_BINARY_DIR}/wine-run reg query ${key})
        set_tests_properties(${T_FIXTURE}_gone_${index} PROPERTIES WILL_FAIL TRUE
                             FIXTURES_CLEANUP ${T_FIXTURE} FIXTURES_REQUIRED wine_prefix
                             DEPENDS "${unregister_tests}" TIMEOUT 120)
    endforeach()
endfunction()
