# Writes a C++ source that defines each file's bytes as one of the selftest's
# payloads (packer/commands/selftest_payloads.h):
#   cmake -DOUTPUT=FILE.cpp "-DPAYLOADS=symbol=FILE|symbol=FILE..." -P embed_payloads.cmake
string(REPLACE "|" ";" payloads "${PAYLOADS}")
set(text "// Made by cmake/embed_payloads.cmake from the selftest's applications.\n")
string(APPEND text "#include \"packer/commands/selftest_payloads.h\"\n\nnamespace quarne::selftest {\n")
foreach(payload IN LISTS payloads)
  string(FIND "${payload}" "=" equals)
  string(SUBSTRING "${payload}" 0 ${equals} symbol)
  math(EXPR start "${equals} + 1")
  string(SUBSTRING "${payload}" ${start} -1 file)
  get_filename_component(name "${file}" NAME)
  file(READ "${file}" hex HEX)
  # 16 bytes a line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
         "\\1\n" bytes "${bytes}")
  string(APPEND text "\nnamespace {\nconstexpr std::uint8_t ${symbol}_bytes[] = {\n${bytes}};\n}  // namespace\n"
       "const payload ${symbol} = {\"${name}\", ${symbol}_bytes};\n")
endforeach()
string(APPEND text "\n}  // namespace quarne::selftest\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
