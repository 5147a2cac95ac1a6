#include "DrawingCounter.hpp"

// Xlibint's request macros name the display `dpy`.
#include <X11/Xlibint.h>
#include <X11/extensions/damageproto.h>

namespace testhost {

namespace {

// Xlib drops events of extensions it does not know: this hands them on as plain events.
Bool damageEventFromWire(Display* dpy, XEvent* event, xEvent* wire)
{
    const xDamageNotifyEvent* notify = reinterpret_cast<const xDamageNotifyEvent*>(wire);
    event->xany.type = notify->type & 0x7f;
    event->xany.serial = _XSetLastRequestRead(dpy, reinterpret_cast<xGenericReply*>(wire));
    event->xany.send_event = (notify->type & 0x80) != 0;
    event->xany.display = dpy;
    event->xany.window = notify->drawable;
    return True;
}

} // namespace

bool DrawingCounter::watch(Display* dpy, Window window)
{
    int errorBase = 0;
    if (!XQueryExtension(dpy, DAMAGE_NAME, &fMajorOpcode, &fEventBase, &errorBase))
        return false;
    XESetWireToEvent(dpy, fEventBase + XDamageNotify, damageEventFromWire);

    // The server answers other requests only after the version is agreed.
    LockDisplay(dpy);
    xDamageQueryVersionReq* query;
    GetReq(DamageQueryVersion, query);
    query->reqType = static_cast<CARD8>(fMajorOpcode);
    query->damageReqType = X_DamageQueryVersion;
    query->majorVersion = DAMAGE_MAJOR;
    query->minorVersion = DAMAGE_MINOR;
    xDamageQueryVersionReply reply;
    const bool agreed = _XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xTrue) != 0;
    if (agreed) {
        // Every drawn rectangle is reported, with nothing to acknowledge between reports.
        fDamage = XAllocID(dpy);
        xDamageCreateReq* create;
        GetReq(DamageCreate, create);
        create->reqType = static_cast<CARD8>(fMajorOpcode);
        create->damageReqType = X_DamageCreate;
        create->damage = static_cast<CARD32>(fDamage);
        create->drawable = static_cast<CARD32>(window);
        create->level = XDamageReportRawRectangles;
    }
    UnlockDisplay(dpy);
    SyncHandle();
    if (!agreed)
        return false;
    fDisplay = dpy;
    XSync(dpy, False);
    return true;
}

size_t DrawingCounter::take()
{
    if (fDisplay == nullptr)
        return 0;
    XSync(fDisplay, False);
    size_t reports = 0;
    XEvent event;
    while (XCheckTypedEvent(fDisplay, fEventBase + XDamageNotify, &event))
        ++reports;
    return reports;
}

} // namespace testhost
