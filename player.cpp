// The player: plays "movra.dat" from the current folder over and over until
// a key is pressed, then shows the credits and waits for one more key.
// Whatever fails, the run ends with the credits and exit status 0.
#include "flic/readflic.h"
#include "platform/platform.h"

static const char *title = "movra.dat";
static ErrCode err;
static Flic flic;
static Machine machine;

// Places the animation in the middle of the screen; one larger than the
// screen gets negative offsets and is cut by the screen's clipping.
static void center_flic(Flic *flic, Screen *s)
{
    flic->xoff = (Short)((Short)(screen_width(s) - flic->head.width) / 2);
    flic->yoff = (Short)((Short)(screen_height(s) - flic->head.height) / 2);
}

static int playflic()
{
    err = flic_open(&flic, title);
    if (err < 0)
        return 0;
    center_flic(&flic, &machine.screen);
    err = flic_play_loop(&flic, &machine);
    flic_close(&flic);
    return 0;
}

static void credits()
{
    static const char handle[] = "Darva";
    char letter[2] = {0, 0};

    clrscr();
    textcolor(LIGHTCYAN_TEXT);
    cprintf("VGA by:\r\n");
    textcolor(WHITE_TEXT);
    for (int i = 0; i < 4; i++) {
        letter[0] = handle[i];
        cprintf(letter);
        delay(200);
    }
    char last[4] = {handle[4], '\r', '\n', 0};
    cprintf(last);
    textcolor(LIGHTBLUE_TEXT);
    cprintf("VaNTA 94\r\n\r\n");
    textcolor(LIGHTCYAN_TEXT);
    cprintf("Thanks for watching.\r\n");
    textcolor(WHITE_TEXT);
    cprintf("\r\n\r\n");
}

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    clrscr();
    ErrCode opened = machine_open(&machine);
    if (opened >= 0) {
        title = "movra.dat";
        playflic();
    }
    machine_close(&machine);
    credits();
    getch();
    return 0;
}
