// Asks the X server whether a window manager runs.
#include "viewer/window_manager.h"

#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

bool window_manager_runs(SDL_Window *window)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return true;
    Display *d = info.info.x11.display;
    // True looks the atom up without creating it; None means no client has named it on this
    // server.
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None)
        return false;
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char *data = nullptr;
    // Asks for one item of type WINDOW; a missing property or one of another type leaves n at 0,
    // which gives false.
    int r = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type,
                               &format, &n, &after, &data);
    if (data)
        XFree(data);
    return r == Success && n == 1;
#else
    (void)window;
    // Fixed answer without X11, so toggle_fullscreen leaves the change to SDL.
    return true;
#endif
}
