# Writes the bytes of IN as a C++ array of the library. IN is the linked module with one section
# (.rsrc) behind 512 bytes of headers; the module written is laid out as the platform's linker
# lays out a resource-only DLL: 1024 bytes of headers, then the section, 1536 bytes in all.
file(READ ${IN} hex HEX)

# The little-endian number of `bytes` bytes at byte offset `at`.
function(read_le at bytes out)
    math(EXPR start "(${at}) * 2")
    set(value 0)
    math(EXPR last "${bytes} - 1")
    foreach(i RANGE ${last} 0 -1)
        math(EXPR pos "${start} + ${i} * 2")
        string(SUBSTRING "${hex}" ${pos} 2 byte)
        math(EXPR value "${value} * 256 + 0x${byte}")
    endforeach()
    set(${out} ${value} PARENT_SCOPE)
endfunction()

# Replaces the little-endian number of `bytes` bytes at byte offset `at` with value.
function(write_le at bytes value)
    math(EXPR start "(${at}) * 2")
    set(text "")
    set(rest ${value})
    math(EXPR last "${bytes} - 1")
    foreach(i RANGE 0 ${last})
        math(EXPR byte "${rest} % 256" OUTPUT_FORMAT HEXADECIMAL)
        math(EXPR rest "${rest} / 256")
        string(SUBSTRING "${byte}" 2 -1 digits)
        string(LENGTH "${digits}" n)
        if(n EQUAL 1)
            set(digits "0${digits}")
        endif()
        string(APPEND text "${digits}")
    endforeach()
    string(TOLOWER "${text}" text)
    math(EXPR count "${bytes} * 2")
    math(EXPR after "${start} + ${count}")
    string(SUBSTRING "${hex}" 0 ${start} head)
    string(SUBSTRING "${hex}" ${after} -1 tail)
    set(hex "${head}${text}${tail}" PARENT_SCOPE)
endfunction()

set(old_headers 512)
set(new_headers 1024)
read_le(60 4 pe)                                  # e_lfanew
math(EXPR optional "${pe} + 24")
read_le(${pe}+6 2 sections)
read_le(${pe}+20 2 optional_size)
read_le(${optional}+60 4 headers)                 # SizeOfHeaders
math(EXPR section "${optional} + ${optional_size}")
read_le(${section}+20 4 raw)                      # PointerToRawData of .rsrc
if(NOT sections EQUAL 1 OR NOT headers EQUAL old_headers OR NOT raw EQUAL old_headers)
    message(FATAL_ERROR "${IN}: expected one section behind ${old_headers} bytes of headers")
endif()
write_le(${optional}+60 4 ${new_headers})
write_le(${section}+20 4 ${new_headers})
write_le(${optional}+64 4 0)                      # CheckSum: not computed for a resource module
math(EXPR split "${old_headers} * 2")
string(SUBSTRING "${hex}" 0 ${split} head)
string(SUBSTRING "${hex}" ${split} -1 tail)
math(EXPR pad "${new_headers} - ${old_headers}")
string(REPEAT "00" ${pad} zeros)
set(hex "${head}${zeros}${tail}")

string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 16 row)
string(REGEX REPLACE "(${row})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUT} "// Generated from KEventMessages.dll; do not edit.\n#include \"KEventMessagesModule.h\"\n\n"
     "const unsigned char KEventMessagesModule[] = {\n    ${bytes}\n};\n"
     "const unsigned int KEventMessagesModuleSize = ${size};\n")
