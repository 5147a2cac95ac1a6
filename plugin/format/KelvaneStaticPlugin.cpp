// The plug-in class with the framework's exporter, linked straight into a program: the command-
// line tool renders through it, and unit tests drive it the way a host wrapper does.
#include "DistrhoPluginMain.cpp"
