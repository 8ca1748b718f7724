// The window's keys to actions: what a key pressed in the viewer's window
// asks for. Held keys repeat only where repeating makes sense (stepping,
// seeking, the speed); the toggles act once a press.
#pragma once

#include <SDL.h>

#include <vector>

#include "viewer/view.h"

void window_key(SDL_Keycode key, Uint16 mod, bool repeat, std::vector<Action> &actions);
