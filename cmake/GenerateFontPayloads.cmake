# Script mode: cmake -DOUTPUT=file.cpp -DFONTS=a.woff2|b.woff2|... -P GenerateFontPayloads.cmake
# Writes a source defining lorvane::webFontPayloads, the base64 text of each
# font file in the given order.
string(REPLACE "|" ";" fonts "${FONTS}")
find_program(BASE64_PROGRAM base64 REQUIRED)
set(entries "")
foreach(file IN LISTS fonts)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "Web font ${file} is missing: run scripts/bootstrap.")
  endif()
  execute_process(COMMAND "${BASE64_PROGRAM}" -w0 "${file}"
                  OUTPUT_VARIABLE encoded RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR encoded STREQUAL "")
    message(FATAL_ERROR "Could not encode web font ${file}")
  endif()
  get_filename_component(name "${file}" NAME)
  string(APPEND entries "    // ${name}\n    \"${encoded}\",\n")
endforeach()
file(WRITE "${OUTPUT}.new"
"// Generated at build time from third_party/fonts; do not edit.
#include \"LorvaneCore/Export/Detail/EmbeddedFontPayloads.h\"

namespace lorvane {

const std::array<std::string_view, webFontCount> webFontPayloads = {
${entries}};

}  // namespace lorvane
")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
