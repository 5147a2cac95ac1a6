# The format code builds DPF's CLAP and VST3 wrappers from their installed sources and wraps
# functions inside them (plugin/format), and the module rules call DPF's private CMake helpers.
# Both were written for DPF 1.6 (Debian's dpf-source 1.6); another version may name or lay out
# these differently. Stop here with a clear message rather than deep inside a compile.
function(kelvane_check_dpf_version DPF_DIR)
  set(expected "1.6")
  find_program(KELVANE_DPKG_QUERY dpkg-query)
  if(KELVANE_DPKG_QUERY AND DPF_DIR STREQUAL "/usr/share/dpf")
    execute_process(COMMAND "${KELVANE_DPKG_QUERY}" -W "-f=\${Version}" dpf-source
                    OUTPUT_VARIABLE installed RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND NOT installed MATCHES "^${expected}[+~.-]|^${expected}$")
      message(FATAL_ERROR "KELVANE is written for DPF ${expected}, but dpf-source ${installed} is installed at ${DPF_DIR}.")
    endif()
  endif()

  # What the wrappers and module rules rely on, by name: a DPF without these is not the one this
  # code was written for, whatever its packaging says.
  set(needed
    "distrho/src/DistrhoPluginVST3.cpp|struct dpf_audio_processor"
    "distrho/src/DistrhoPluginVST3.cpp|static v3_result V3_API setup_processing"
    "distrho/src/DistrhoPluginVST3.cpp|static double V3_API normalised_parameter_to_plain"
    "distrho/src/DistrhoPluginVST3.cpp|static v3_result V3_API set_parameter_normalised"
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
      message(FATAL_ERROR "KELVANE is written for DPF ${expected}: ${DPF_DIR}/${file} is missing.")
    endif()
    file(READ "${DPF_DIR}/${file}" content)
    string(FIND "${content}" "${text}" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "KELVANE is written for DPF ${expected}: ${file} no longer has '${text}'.")
    endif()
  endforeach()
endfunction()
