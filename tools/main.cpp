// flic: look inside FLIC animations, turn them into pictures and other
// animations, make new ones from pictures, find them inside game files,
// archives and disc images, make thumbnails, write the built-in demo, and
// time the decoder; `flic play` runs the viewer, flic-play.
//
// Exit status: 0 on success, 1 when a file is missing, unreadable or
// damaged (or cannot be written), 2 on a usage error.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "tools/commands.h"
#include "tools/core/cli.h"
#include "tools/core/messages.h"
#include "tools/core/stdout.h"

namespace
{

// `flic play` is the viewer, a program of its own (flic-play) so that the
// tool itself needs no display libraries: it is run with the whole command
// line, as git runs its helpers. It is looked for beside this program (as
// they are installed, and in the build tree), then on the PATH.
int run_viewer(char **argv)
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        std::string dir(self);
        dir.erase(dir.find_last_of('/') + 1);
        std::string beside = dir + FLIC_PLAY_NAME;
        argv[0] = (char *)beside.c_str();
        execv(beside.c_str(), argv);
    }
    argv[0] = (char *)FLIC_PLAY_NAME;
    execvp(FLIC_PLAY_NAME, argv);
    int err = errno;
    fprintf(stderr, "flic: play: the viewer " FLIC_PLAY_NAME " cannot be run: %s\n",
            reason(err).c_str());
    return EXIT_BAD;
}

} // namespace

int main(int argc, char **argv)
{
    streams_begin();
    CLI::App app;
    cli_begin(app, "flic");
    add_info_command(app);
    add_export_command(app);
    add_encode_command(app);
    add_scan_command(app);
    add_extract_command(app);
    add_thumbnail_command(app);
    app.add_subcommand("play",
                       "Play animations in a window, or in the terminal when there is no display");
    add_demo_command(app);
    add_bench_command(app);
    cli_commands_added(app);

    if (argc < 2) {
        std::cerr << app.help();
        return EXIT_USAGE;
    }
    if (cli_named_command(app, argc, argv) == "play")
        return run_viewer(argv);
    return cli_run(app, argc, argv);
}
