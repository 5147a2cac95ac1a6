// Drawing into an X11 window (and its children) as the X server sees it, through its DAMAGE
// extension: how often an editor really draws, with nothing added to the editor. Xlib has no
// client for the extension on this system (no libXdamage headers), so its three requests are
// written here from the protocol headers.
#pragma once

#include <cstddef>

#include <X11/Xlib.h>

namespace testhost {

class DrawingCounter {
public:
    // Starts watching `window` on `display`, which the caller keeps open and reads no events
    // from; the server forgets the watch with the window or the connection. False when the
    // server has no DAMAGE extension.
    bool watch(Display* display, Window window);
    // The drawing reports that arrived since the last call (one per drawn rectangle).
    size_t take();

private:
    Display* fDisplay = nullptr;
    XID fDamage = 0;
    int fMajorOpcode = 0;
    int fEventBase = 0;
};

} // namespace testhost
