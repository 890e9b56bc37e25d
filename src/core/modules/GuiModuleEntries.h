#pragma once

// The entry points of the GUI module (lib/meterly/libmeterly-ui.so), declared
// once for both sides: the module defines them, the executable looks them up
// by name (`METERLY_ENTRY_NAME`) and calls them through a pointer of their
// declared type. A change to one of them is a change to its declaration here,
// which the module's definition must then match to compile; its name carries
// a version, so a module of another build is not called with the wrong
// arguments but found lacking. Only C types cross: each side has its own C++
// runtime.

// The name to look an entry point up by: the declared name itself.
#define METERLY_ENTRY_NAME(entry) #entry

extern "C" {

// `--render-previews DIR`: the preview sheets into `directory`, headless.
int meterly_render_previews_v1(const char* directory, const char* resourceDirectory, int argc, char** argv);
// The tray application; returns when it quits.
int meterly_run_application_v1(const char* resourceDirectory, const char* executablePath, int argc, char** argv);
// `--doctor`: what the desktop offers, as JSON into `report`; 0 when it fit.
int meterly_doctor_desktop_v1(char* report, int reportSize);
}
