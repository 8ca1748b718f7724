/*
 * Each probe holds an X connection and the window last found, which the pixel read and the key
 * send both use, so a successful search has to come first.
 */
#include "x11_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <string.h>

struct X11Probe {
    Display *d;
    Window player;
};

X11Probe *probe_open()
{
    Display *d = XOpenDisplay(NULL);
    if (!d)
        return NULL;
    return new X11Probe{d, 0};
}

void probe_close(X11Probe *p)
{
    XCloseDisplay(p->d);
    delete p;
}

bool probe_find_player(X11Probe *p)
{
    Display *d = p->d;
    Window root = DefaultRootWindow(d), parent, *kids = NULL, found = 0;
    unsigned n = 0;
    if (!XQueryTree(d, root, &root, &parent, &kids, &n))
        return false;
    // Only direct children of the root are checked, not deeper windows; the first viewable match
    // ends the loop.
    for (unsigned i = 0; i < n && !found; i++) {
        char *name = NULL;
        XWindowAttributes a;
        if (XFetchName(d, kids[i], &name) && name && strcmp(name, "player") == 0 &&
            XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable)
            found = kids[i];
        if (name)
            XFree(name);
    }
    if (kids)
        XFree(kids);
    // A search without a match stores 0, forgetting a window found earlier, and pixel reads then
    // give ~0ul.
    p->player = found;
    return found != 0;
}

unsigned long probe_centre_pixel(X11Probe *p)
{
    XWindowAttributes a;
    if (!p->player || !XGetWindowAttributes(p->d, p->player, &a))
        return ~0ul;
    XImage *img = XGetImage(p->d, p->player, a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap);
    if (!img)
        return ~0ul;
    // Keeping the low 24 bits means a real pixel can never equal the ~0ul of a failed read.
    unsigned long px = XGetPixel(img, 0, 0) & 0xFFFFFF;
    XDestroyImage(img);
    return px;
}

void probe_send_key(X11Probe *p)
{
    // Through the XTest extension, as a real keyboard would: to the window
    // under the pointer, which is moved there first.
    XWindowAttributes a;
    if (XGetWindowAttributes(p->d, p->player, &a))
        XWarpPointer(p->d, None, p->player, 0, 0, 0, 0, a.width / 2, a.height / 2);
    KeyCode k = XKeysymToKeycode(p->d, XStringToKeysym("a"));
    XTestFakeKeyEvent(p->d, k, True, CurrentTime);
    XTestFakeKeyEvent(p->d, k, False, CurrentTime);
    // Xlib buffers requests and no call after these events waits for a reply, so without the flush
    // they could stay unsent.
    XFlush(p->d);
}
