# Turns the help text into a C++ byte array, so the binary carries it without a resource file.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" length)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT}
    "#include \"cli/help_text.h\"\n"
    "namespace {\nconstexpr char HelpBytes[] = {${bytes}};\n}\n"
    "extern const std::string_view HelpText{HelpBytes, sizeof HelpBytes};\n")
