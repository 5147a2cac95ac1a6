# The plug-in class and editor as DPF static libraries, and the CLAP and VST3 modules built from them.
#
# DPF 1.6's CMake module has no CLAP target, and its VST3 target compiles DPF's entry files
# directly. Both modules here compile our own entry files instead (for VST3 the editor's too),
# which include DPF's (from the installed framework) and wrap the few functions hosts need fixed.

dpf_add_plugin(Orlith-Kelvane
  TARGETS
  UI_TYPE opengl
  FILES_DSP plugin/core/Kelvane.cpp
  FILES_UI plugin/ui/KelvaneUI.cpp plugin/ui/PagePainter.cpp plugin/ui/TextMetrics.cpp)

target_include_directories(Orlith-Kelvane PUBLIC plugin/format plugin)
target_link_libraries(Orlith-Kelvane-dsp PUBLIC kelvane_dsp kelvane_analysis kelvane_params)
target_link_libraries(Orlith-Kelvane-ui PUBLIC kelvane_editor kelvane_diagnosis kelvane_analysis kelvane_params)
target_compile_options(Orlith-Kelvane-dsp PRIVATE ${KELVANE_WARNINGS})
target_compile_options(Orlith-Kelvane-ui PRIVATE ${KELVANE_WARNINGS})

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
  set(KELVANE_VST3_ARCH "x86_64")
else()
  set(KELVANE_VST3_ARCH "${CMAKE_SYSTEM_PROCESSOR}")
endif()

function(kelvane_add_module NAME FORMAT ENTRY_SOURCE UI_ENTRY_SOURCE)
  dpf__add_module(${NAME} ${ENTRY_SOURCE} ${UI_ENTRY_SOURCE})
  dpf__add_plugin_target_definition(${NAME} ${FORMAT})
  dpf__set_module_export_list(${NAME} ${FORMAT})
  target_link_libraries(${NAME} PRIVATE Orlith-Kelvane-dsp Orlith-Kelvane-ui kelvane_format)
  if(MINGW)
    # Only system DLLs may be imported: the runtime goes inside the module.
    target_link_options(${NAME} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
  set_target_properties(${NAME} PROPERTIES
    ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/obj/${FORMAT}"
    OUTPUT_NAME "Orlith-Kelvane"
    PREFIX "")
endfunction()

kelvane_add_module(kelvane-clap clap plugin/format/KelvaneClapModule.cpp "${DPF_ROOT_DIR}/distrho/DistrhoUIMain.cpp")
set_target_properties(kelvane-clap PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin"
  SUFFIX ".clap")

kelvane_add_module(kelvane-vst3 vst3 plugin/format/KelvaneVst3Module.cpp plugin/format/KelvaneVst3Editor.cpp)
if(WIN32)
  set_target_properties(kelvane-vst3 PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin/Orlith-Kelvane.vst3/Contents/${KELVANE_VST3_ARCH}-win"
    SUFFIX ".vst3")
else()
  set_target_properties(kelvane-vst3 PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin/Orlith-Kelvane.vst3/Contents/${KELVANE_VST3_ARCH}-linux")
endif()

add_custom_target(kelvane-modules ALL DEPENDS kelvane-clap kelvane-vst3)

# The plug-in class and the framework's exporter as a static library, for the command-line tool
# and the unit tests.
add_library(kelvane_static_plugin STATIC plugin/format/KelvaneStaticPlugin.cpp)
target_compile_definitions(kelvane_static_plugin PRIVATE DISTRHO_PLUGIN_TARGET_STATIC)
target_link_libraries(kelvane_static_plugin PUBLIC Orlith-Kelvane-dsp)
