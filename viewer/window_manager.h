// Whether a window manager looks after the window: only one can make it
// fullscreen when asked. Without one (a bare X server) the window is given
// the screen's size itself. Apart from the window's code because Xlib's
// headers define names (Success, None) that other headers use.
#pragma once

#include <SDL.h>

bool window_manager_runs(SDL_Window *window);
