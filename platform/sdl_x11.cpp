// When the window system goes away under the player, Xlib prints a message
// and ends the process. The host asks it to do neither: it hears of the loss
// and goes on as if the window had been closed, so playback stops and the
// credits follow as after any key.
//
// Apart from sdl.cpp because Xlib's headers declare a Screen of their own.
#include "platform/sdl_x11.h"

#include <SDL_syswm.h>
#include <dlfcn.h>

namespace
{

bool gone;
int connection = -1;
#if defined(SDL_VIDEO_DRIVER_X11)
Display *display;
int (*events_queued)(Display *, int);
#endif

#if defined(SDL_VIDEO_DRIVER_X11)
// Says nothing (Xlib's own handler prints a message).
int on_io_error(Display *)
{
    gone = true;
    return 0;
}

// Returns, so Xlib does not end the process; its later calls on the lost
// connection return at once.
void on_io_error_exit(Display *, void *)
{
    gone = true;
}
#endif

} // namespace

void x11_watch(SDL_Window *window)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    // SDL has Xlib loaded; look its calls up there, so the host does not
    // link it itself. The exit handler came with Xlib 1.7.
    void *xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!xlib)
        return;
    typedef XIOErrorHandler (*SetHandler)(XIOErrorHandler);
    typedef void (*SetExitHandler)(Display *, XIOErrorExitHandler, void *);
    SetHandler set_handler = (SetHandler)dlsym(xlib, "XSetIOErrorHandler");
    SetExitHandler set_exit_handler = (SetExitHandler)dlsym(xlib, "XSetIOErrorExitHandler");
    if (!set_handler || !set_exit_handler)
        return;
    set_handler(on_io_error);
    set_exit_handler(info.info.x11.display, on_io_error_exit, NULL);
    events_queued = (int (*)(Display *, int))dlsym(xlib, "XEventsQueued");
    if (events_queued) {
        display = info.info.x11.display;
        connection = ConnectionNumber(display);
    }
#else
    (void)window;
#endif
}

bool x11_gone()
{
    return gone;
}

int x11_connection()
{
    return gone ? -1 : connection;
}

bool x11_events_queued()
{
#if defined(SDL_VIDEO_DRIVER_X11)
    return !gone && display && events_queued && events_queued(display, QueuedAlready) > 0;
#else
    return false;
#endif
}
