# Writes the bytes of IN as a C++ array of the library.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 16 row)
string(REGEX REPLACE "(${row})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUT} "// Generated from KEventMessages.dll; do not edit.\n#include \"KEventMessagesModule.h\"\n\n"
     "const unsigned char KEventMessagesModule[] = {\n    ${bytes}\n};\n"
     "const unsigned int KEventMessagesModuleSize = ${size};\n")
