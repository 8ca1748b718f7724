// The command line as every program of the tool reads it (flic, and the
// viewer flic-play): the common options, -q and -v applied before any
// command runs, options found by name wherever they stand, and the parse
// with its errors in the tool's words.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

// The program's own options: help, -q, -v and the version line naming
// `program`, the description and the footer. Add the commands after it,
// then call cli_commands_added.
void cli_begin(CLI::App &app, const std::string &program);
// Gives every command -h, -q and -v and the program's layout of help.
void cli_commands_added(CLI::App &app);

// The command a command line names: its first argument that is a command's
// name, past the options of the program itself; "" when there is none.
std::string cli_named_command(CLI::App &app, int argc, char **argv);

// Reads the command line, runs the command it names (from its callback)
// and returns the exit status: the highest given to set_exit_status, or 2
// for a usage error.
int cli_run(CLI::App &app, int argc, char **argv);

// The status the program exits with; the highest one given wins.
void set_exit_status(int status);
