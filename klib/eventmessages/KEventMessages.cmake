# The event log's message module "KEventMessages.dll": a resource-only DLL whose one resource is
# the message table of KEventMessages.mc. Its bytes are embedded in klib, which writes the module
# to the temporary folder for the event viewer.
find_program(QSYNC_WINDMC NAMES ${TOOLCHAIN_PREFIX}-windmc i686-w64-mingw32-windmc REQUIRED)

set(_km_dir ${CMAKE_CURRENT_BINARY_DIR}/eventmessages)
set(_km_src ${CMAKE_CURRENT_LIST_DIR})
file(MAKE_DIRECTORY ${_km_dir})

add_custom_command(
    OUTPUT ${_km_dir}/KEventMessages.dll
    # windmc keeps the line ends of its input: the message texts must end in "\r\n".
    COMMAND ${CMAKE_COMMAND} -DIN=${_km_src}/KEventMessages.mc -DOUT=${_km_dir}/KEventMessages.mc
            -P ${_km_src}/crlf.cmake
    COMMAND ${QSYNC_WINDMC} -U -r ${_km_dir} -h ${_km_dir} ${_km_dir}/KEventMessages.mc
    COMMAND ${CMAKE_RC_COMPILER} -i KEventMessages.rc -o KEventMessages.res.o
    COMMAND ${CMAKE_C_COMPILER} -shared -nostdlib -s -Wl,-e,0 -Wl,--file-alignment,512
            -Wl,--disable-dynamicbase -Wl,-T,${_km_src}/rsrc.ld -o KEventMessages.dll KEventMessages.res.o
    WORKING_DIRECTORY ${_km_dir}
    DEPENDS ${_km_src}/KEventMessages.mc ${_km_src}/crlf.cmake ${_km_src}/rsrc.ld
    COMMENT "Building the event message module KEventMessages.dll"
    VERBATIM)

add_custom_command(
    OUTPUT ${_km_dir}/KEventMessagesModule.cpp
    COMMAND ${CMAKE_COMMAND} -DIN=${_km_dir}/KEventMessages.dll -DOUT=${_km_dir}/KEventMessagesModule.cpp
            -P ${_km_src}/embed.cmake
    DEPENDS ${_km_dir}/KEventMessages.dll ${_km_src}/embed.cmake
    COMMENT "Embedding KEventMessages.dll"
    VERBATIM)

target_sources(klib PRIVATE ${_km_dir}/KEventMessagesModule.cpp)
