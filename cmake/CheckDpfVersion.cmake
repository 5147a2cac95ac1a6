# The format code builds DPF's CLAP and VST3 wrappers from their installed sources and wraps
# functions inside them (plugin/format), and the module rules call DPF's private CMake helpers.
# The glue was tested with DPF 1.6 only: Debian's dpf-source 1.6+ds-2 (DPF of late 2022), on Linux
# and, cross-built, under Wine. Another version may name or lay out these differently: stop here
# with a clear message rather than deep inside a compile.
function(kelvane_check_dpf_version DPF_DIR)
  set(tested_from "1.6") # the range the glue was tested with: from this version ...
  set(tested_below "1.7") # ... up to, not including, this one
  find_program(KELVANE_DPKG_QUERY dpkg-query)
  if(KELVANE_DPKG_QUERY AND DPF_DIR STREQUAL "/usr/share/dpf")
    execute_process(COMMAND "${KELVANE_DPKG_QUERY}" -W "-f=\${Version}" dpf-source
                    OUTPUT_VARIABLE installed RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed)
      string(REGEX MATCH "^[0-9]+(\\.[0-9]+)*" upstream "${installed}")
      if(upstream VERSION_LESS tested_from OR NOT upstream VERSION_LESS tested_below)
        message(FATAL_ERROR "KELVANE's format glue was tested with DPF ${tested_from} up to, not including, "
                            "${tested_below}, but dpf-source ${installed} is installed at ${DPF_DIR}.")
      endif()
    endif()
  endif()

  # What the wrappers and module rules rely on, by name: a DPF without these is not the one this
  # code was written for, whatever its packaging says.
  set(needed
    "distrho/src/DistrhoPluginVST3.cpp|struct dpf_audio_processor"
    "distrho/src/DistrhoPluginVST3.cpp|static v3_result V3_API setup_processing"
    "distrho/src/DistrhoPluginVST3.cpp|static double V3_API normalised_parameter_to_plain"
    "distrho/src/DistrhoPluginVST3.cpp|static v3_result V3_API set_parameter_normalised"
    "distrho/src/DistrhoPluginVST3.cpp|static v3_result V3_API get_parameter_string_for_value"
    "distrho/src/DistrhoPluginVST3.cpp|static v3_result V3_API set_component_handler"
    "distrho/src/DistrhoPluginVST3.cpp|v3_result getState(v3_bstream"
    "distrho/src/DistrhoPluginVST.hpp|kVst3InternalParameterProgram"
    "distrho/src/DistrhoPluginCLAP.cpp|static CLAP_ABI bool clap_plugin_activate"
    "distrho/src/DistrhoPluginCLAP.cpp|clap_plugin_params_flush"
    "distrho/src/DistrhoPluginCLAP.cpp|clap_plugin_state_load"
    "cmake/DPF-plugin.cmake|function(dpf__add_module"
    "cmake/DPF-plugin.cmake|function(dpf__set_module_export_list"
    "cmake/DPF-plugin.cmake|function(dpf__add_plugin_target_definition")
  foreach(item IN LISTS needed)
    string(REPLACE "|" ";" parts "${item}")
    list(GET parts 0 file)
    list(GET parts 1 text)
    if(NOT EXISTS "${DPF_DIR}/${file}")
      message(FATAL_ERROR "KELVANE's format glue was tested with DPF ${tested_from}: ${DPF_DIR}/${file} is missing.")
    endif()
    file(READ "${DPF_DIR}/${file}" content)
    string(FIND "${content}" "${text}" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "KELVANE's format glue was tested with DPF ${tested_from}: ${file} no longer has '${text}'.")
    endif()
  endforeach()

  # Upstream changes that let patches in plugin/format go, each recognised by what it changed
  # (file|text it introduced|commit|the patches it makes removable).
  set(fixed_upstream
    "distrho/src/DistrhoPluginVST3.cpp|\"VST 3.7.4\"|96b8ed4a|getClassInfo2 and getClassInfoUtf16"
    "distrho/src/DistrhoPluginVST3.cpp|DISTRHO_PLUGIN_BRAND_ID|684ed18e|applyBrandWord, with DISTRHO_PLUGIN_BRAND_ID defined"
    "distrho/src/DistrhoPluginCLAP.cpp|buffer + wrtntotal|07436d43|componentGetState, stateSave and the id check of createPlugin"
    "distrho/src/DistrhoPluginCLAP.cpp|ScopedSafeLocale|7f453003|the locale guard of stateLoad"
    "distrho/src/DistrhoPluginVST3.cpp|ScopedSafeLocale|50a55c6e|the locale guard of componentSetState")
  foreach(item IN LISTS fixed_upstream)
    string(REPLACE "|" ";" parts "${item}")
    list(GET parts 0 file)
    list(GET parts 1 text)
    list(GET parts 2 commit)
    list(GET parts 3 patches)
    file(READ "${DPF_DIR}/${file}" content)
    string(FIND "${content}" "${text}" found)
    if(NOT found EQUAL -1)
      message(STATUS "DPF at ${DPF_DIR} has upstream change ${commit}: ${patches} in plugin/format can go")
    endif()
  endforeach()
endfunction()
