# Turns a text file into a C++ source that defines one function returning its bytes:
#   cmake -DINPUT=page.html -DOUTPUT=page.cpp -DFUNCTION=DashboardPage -DHEADER=web/dashboard_page.h -P embed_text.cmake
# The bytes go in as numbers, so nothing in the file can end a literal early.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){24})" "\\1\n    " bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
  "// Made by cmake/embed_text.cmake from ${name}; edit that file, not this one.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace {\n"
  "constexpr char kBytes[${size} + 1] = {\n    ${bytes}'\\0'};\n"
  "}  // namespace\n\n"
  "std::string_view ${FUNCTION}() { return std::string_view(kBytes, ${size}); }\n")
# Rewritten only when it changed, so an unchanged page compiles nothing.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
