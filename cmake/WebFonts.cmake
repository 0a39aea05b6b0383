# Web fonts embedded in exported HTML pages.
#
# lorvane_embed_web_fonts(TARGET)
#   Generates EmbeddedFontPayloads.cpp (the eight WOFF2 subsets as base64
#   text) from the npm packages that scripts/bootstrap installs under
#   third_party/fonts, and adds it to TARGET. A missing font file stops the
#   configuration with a message naming scripts/bootstrap.
set(LORVANE_WEB_FONT_FILES
  jetbrains-mono/files/jetbrains-mono-cyrillic-400-normal.woff2
  jetbrains-mono/files/jetbrains-mono-latin-400-normal.woff2
  spectral/files/spectral-cyrillic-400-italic.woff2
  spectral/files/spectral-latin-400-italic.woff2
  spectral/files/spectral-cyrillic-400-normal.woff2
  spectral/files/spectral-latin-400-normal.woff2
  spectral/files/spectral-cyrillic-500-normal.woff2
  spectral/files/spectral-latin-500-normal.woff2)

function(lorvane_embed_web_fonts target)
  set(root "${PROJECT_SOURCE_DIR}/third_party/fonts/node_modules/@fontsource")
  set(fonts "")
  foreach(relative IN LISTS LORVANE_WEB_FONT_FILES)
    set(file "${root}/${relative}")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "Web font ${relative} is missing under third_party/fonts: run scripts/bootstrap "
                          "(it installs the fonts with npm ci from third_party/fonts/package-lock.json).")
    endif()
    list(APPEND fonts "${file}")
  endforeach()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/EmbeddedFontPayloads.cpp")
  set(script "${PROJECT_SOURCE_DIR}/cmake/GenerateFontPayloads.cmake")
  string(REPLACE ";" "|" fontArgument "${fonts}")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${output}" "-DFONTS=${fontArgument}" -P "${script}"
    DEPENDS ${fonts} "${script}"
    COMMENT "Embedding web fonts"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
  # Data only, and made at build time: it stays out of the target's batches.
  set_source_files_properties("${output}" PROPERTIES LORVANE_SEPARATE_UNIT ON)
endfunction()
