# The tool's catalogues, compiled by GNU msgfmt (checking their formats) and built into the target
# that includes output/Language.cpp: es.po holds the tool's texts in Spanish, en.po the plug-in's
# own (Spanish) texts in English. Built into the program, so kelvane.exe needs no files beside it.
function(kelvane_add_tool_catalogues target)
  find_program(KELVANE_MSGFMT msgfmt REQUIRED)
  set(po_dir "${PROJECT_SOURCE_DIR}/tools/kelvane/po")
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}-catalogues")
  file(MAKE_DIRECTORY "${out_dir}")
  foreach(catalogue es:kSpanishCatalogue en:kPluginEnglishCatalogue)
    string(REPLACE ":" ";" parts "${catalogue}")
    list(GET parts 0 language)
    list(GET parts 1 symbol)
    add_custom_command(OUTPUT "${out_dir}/${language}.mo"
      COMMAND "${KELVANE_MSGFMT}" --check -o "${out_dir}/${language}.mo" "${po_dir}/${language}.po"
      DEPENDS "${po_dir}/${language}.po" VERBATIM)
    add_custom_command(OUTPUT "${out_dir}/catalogue-${language}.cpp"
      COMMAND "${CMAKE_COMMAND}" -DINPUT=${out_dir}/${language}.mo -DOUTPUT=${out_dir}/catalogue-${language}.cpp
              -DSYMBOL=${symbol} -P "${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake"
      DEPENDS "${out_dir}/${language}.mo" "${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake" VERBATIM)
    target_sources(${target} PRIVATE "${out_dir}/catalogue-${language}.cpp")
  endforeach()
endfunction()
