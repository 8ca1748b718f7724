// The SDL host's watch on the X server under its window.
#pragma once

#include <SDL.h>

// Asks Xlib to report a lost connection to the window's X server instead of
// ending the process. Does nothing for other video drivers, or with an Xlib
// too old to allow it (that one ends the process; the terminal is then put
// back at exit).
void x11_watch(SDL_Window *window);
// Whether the X server has gone away since.
bool x11_gone();
// The file descriptor of the connection to the window's X server, for
// waiting on it (-1 with another video driver), and whether Xlib already
// holds events read from it that SDL has not taken yet.
int x11_connection();
bool x11_events_queued();
