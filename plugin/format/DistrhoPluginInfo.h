// What the framework needs to know about KELVANE at compile time; shared by both modules.
#ifndef DISTRHO_PLUGIN_INFO_H_INCLUDED
#define DISTRHO_PLUGIN_INFO_H_INCLUDED

#define DISTRHO_PLUGIN_BRAND "VINTREL.sound"
#define DISTRHO_PLUGIN_NAME "KELVANE"
#define DISTRHO_PLUGIN_URI "https://vintrel.sound/plugins/kelvane"
#define DISTRHO_PLUGIN_CLAP_ID "audio.orlith.kelvane"

#define DISTRHO_PLUGIN_HAS_UI 1
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_NUM_INPUTS 2
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2
#define DISTRHO_PLUGIN_WANT_PROGRAMS 1
#define DISTRHO_PLUGIN_WANT_STATE 1
// With programs and state both on, the framework asks getState for every key at every save.
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1
#define DISTRHO_PLUGIN_WANT_DIRECT_ACCESS 1

#define DISTRHO_UI_USE_NANOVG 1
#define DISTRHO_UI_USER_RESIZABLE 1
#define DISTRHO_UI_FILE_BROWSER 1
#define DISTRHO_UI_DEFAULT_WIDTH 960
#define DISTRHO_UI_DEFAULT_HEIGHT 700

#define DISTRHO_PLUGIN_VST3_CATEGORIES "Fx|Dynamics|EQ"
#define DISTRHO_PLUGIN_CLAP_FEATURES "audio-effect", "compressor", "equalizer", "stereo"

#endif
