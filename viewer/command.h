// `flic play FILE...`: a viewer for any FLIC animation, in a window or in
// the terminal, with keys to pause, step, seek, change speed and go from
// file to file. The tool adds the command when the viewer is built
// (FLIC_HAVE_PLAY).
#pragma once

#include <CLI/CLI.hpp>

#include "viewer/options.h"

// Adds the `play` command to the tool's arguments; its options land in
// `options`. Run it with play_files once the command line is parsed.
CLI::App *add_play_command(CLI::App &app, PlayOptions &options);

// Plays the files one after the other until the last ends or the user
// quits. Returns 0, 1 when a file could not be played or was damaged, or 2
// for a wrong option or when there is neither a display nor a terminal.
int play_files(const PlayOptions &options);
