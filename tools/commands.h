// The tool's commands. Each add_*_command adds its subcommand to the app
// with its options and a callback that runs it and gives the exit status
// to set_exit_status.
//
// A new command defines its own add_*_command here and is added in
// main.cpp. `play` is the viewer, flic-play (viewer/), a program of its own
// that main.cpp runs.
#pragma once

#include <CLI/CLI.hpp>

// set_exit_status, which every command gives its status to.
#include "tools/core/cli.h"

void add_info_command(CLI::App &app);
void add_export_command(CLI::App &app);
void add_encode_command(CLI::App &app);
void add_demo_command(CLI::App &app);
void add_thumbnail_command(CLI::App &app);
void add_bench_command(CLI::App &app);
void add_scan_command(CLI::App &app);
void add_extract_command(CLI::App &app);
