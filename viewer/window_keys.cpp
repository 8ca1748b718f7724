/*
 * Turns one key press into at most one action, added to the end of the caller's list; a key with
 * no meaning here adds nothing.
 */
#include "viewer/window_keys.h"

void window_key(SDL_Keycode key, Uint16 mod, bool repeat, std::vector<Action> &actions)
{
    // KMOD_SHIFT covers the left and the right Shift, so either one turns a one-second seek into
    // ten.
    bool shift = mod & KMOD_SHIFT;
    switch (key) {
    case SDLK_SPACE:
        // A held key sends repeats, and each would undo the one before, so only the first press
        // counts.
        if (!repeat)
            actions.push_back(Action::Pause);
        break;
    case SDLK_PERIOD:
    case SDLK_KP_PERIOD:
        actions.push_back(Action::StepForward);
        break;
    case SDLK_COMMA:
        actions.push_back(Action::StepBack);
        break;
    case SDLK_RIGHT:
        actions.push_back(shift ? Action::ForwardLong : Action::Forward);
        break;
    case SDLK_LEFT:
        actions.push_back(shift ? Action::BackLong : Action::Back);
        break;
    case SDLK_HOME:
        actions.push_back(Action::Home);
        break;
    case SDLK_PLUS:
    case SDLK_KP_PLUS:
    case SDLK_EQUALS: // the key that gives + with Shift
        actions.push_back(Action::Faster);
        break;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
        actions.push_back(Action::Slower);
        break;
    case SDLK_0:
    case SDLK_KP_0:
        actions.push_back(Action::NormalSpeed);
        break;
    case SDLK_l:
        if (!repeat)
            actions.push_back(Action::Loop);
        break;
    case SDLK_f:
    case SDLK_F11:
        if (!repeat)
            actions.push_back(Action::Fullscreen);
        break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        // Enter without Alt does nothing, and holding the two must not flip the window back and
        // forth.
        if ((mod & KMOD_ALT) && !repeat)
            actions.push_back(Action::Fullscreen);
        break;
    case SDLK_q:
    case SDLK_ESCAPE:
        actions.push_back(Action::Quit);
        break;
    case SDLK_n:
        // Without this check a held key would run on through several files.
        if (!repeat)
            actions.push_back(Action::NextFile);
        break;
    case SDLK_p:
        if (!repeat)
            actions.push_back(Action::PrevFile);
        break;
    default:
        break;
    }
}
