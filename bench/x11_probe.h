// Reads the player's window back from the X server on a connection of its
// own. Kept apart from the program because Xlib has a Screen of its own.
#pragma once

struct X11Probe;

// A connection to the display in $DISPLAY, or null.
X11Probe *probe_open();
void probe_close(X11Probe *p);
// Looks for the shown window titled "player"; true once it is found.
bool probe_find_player(X11Probe *p);
// The colour at the centre of that window as 0xRRGGBB, or ~0ul.
unsigned long probe_centre_pixel(X11Probe *p);
// Sends a key press (the letter a) to that window, as the X server would.
void probe_send_key(X11Probe *p);
