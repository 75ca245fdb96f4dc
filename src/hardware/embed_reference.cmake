# Turns the score reference document into a C++ source file holding its bytes.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}"
  "#include \"hardware/score_reference_data.hpp\"\n"
  "namespace quillmere::hardware {\n"
  "namespace { constexpr char bytes[] = {${bytes} 0}; }\n"
  "std::string_view score_reference_document() { return {bytes, ${size}}; }\n"
  "}  // namespace quillmere::hardware\n")
