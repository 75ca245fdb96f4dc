# Writes the trusted root certificates into a C++ source file: cmake -DOUTPUT=file -DINPUTS="a.pem|b.pem" -P
# embed_roots.cmake. The build fails when a bundle is missing or holds no certificate.
string(REPLACE "|" ";" INPUTS "${INPUTS}")
set(_pem "")
foreach(_input IN LISTS INPUTS)
  if(NOT EXISTS "${_input}")
    message(FATAL_ERROR "trusted roots: ${_input} is missing")
  endif()
  file(READ "${_input}" _text)
  string(FIND "${_text}" "-----BEGIN CERTIFICATE-----" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "trusted roots: ${_input} holds no certificate")
  endif()
  string(APPEND _pem "${_text}\n")
endforeach()
string(LENGTH "${_pem}" _length)
set(_body "")
set(_offset 0)
while(_offset LESS _length)
  string(SUBSTRING "${_pem}" ${_offset} 8192 _piece)
  string(APPEND _body "    R\"qroots(${_piece})qroots\"\n")
  math(EXPR _offset "${_offset} + 8192")
endwhile()
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from the trusted root bundles; do not edit.\n"
  "#include \"net/trusted_roots.hpp\"\n\n"
  "namespace quillmere::net {\n\n"
  "namespace {\n"
  "constexpr char pem[] =\n${_body};\n"
  "}  // namespace\n\n"
  "std::string_view trusted_roots_pem() { return {pem, sizeof(pem) - 1}; }\n\n"
  "}  // namespace quillmere::net\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
