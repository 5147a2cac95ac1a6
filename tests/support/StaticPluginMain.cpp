// The framework's plug-in base and exporter, compiled for direct use by unit tests.
#include "DistrhoPluginMain.cpp"
