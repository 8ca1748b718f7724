// flic: look inside FLIC animations, turn them into pictures and other
// animations, make new ones from pictures, write the built-in demo, and
// time the decoder.
//
// Exit status: 0 on success, 1 when a file is missing, unreadable or
// damaged (or cannot be written), 2 on a usage error.
#include <stdio.h>
#include <string.h>

#include <iostream>
#include <new>
#include <string>

#include "flic/libflic.h"
#include "tools/commands.h"
#include "tools/common.h"
#include "tools/output.h"
#ifdef FLIC_HAVE_PLAY
#include "tools/play.h"
#endif

namespace
{

int exit_status = EXIT_OK;

// The command a failed parse was about: the first argument that names one.
std::string command_in(CLI::App &app, int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        for (CLI::App *sub : app.get_subcommands({}))
            if (sub->get_name() == argv[i])
                return argv[i];
    return "";
}

std::string command_names(CLI::App &app)
{
    std::string names;
    for (CLI::App *sub : app.get_subcommands({}))
        names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
}

} // namespace

void set_exit_status(int status)
{
    if (status > exit_status)
        exit_status = status;
}

int main(int argc, char **argv)
{
    streams_begin();
    CLI::App app{"Look inside FLIC animations (FLI and FLC), turn them into pictures or other "
                 "animations, and make new ones."};
    app.name("flic");
    app.require_subcommand(1);
    app.fallthrough();
    auto fmt = std::make_shared<CLI::Formatter>();
    fmt->label("REQUIRED", "");
    fmt->label("TEXT", "");
    fmt->column_width(26);
    app.formatter(fmt);
    bool quiet = false, verbose = false;
    app.set_help_flag("-h,--help", "show this help");
    app.add_flag("-q,--quiet", quiet, "only errors and damage");
    app.add_flag("-v,--verbose", verbose, "also timings and details");
    app.set_version_flag("--version", std::string("flic ") + flic_version(),
                         "show the version of the tool and its library");
    app.footer("Run 'flic COMMAND --help' for the options of a command.\n"
               "Messages read 'flic: FILE: what happened'. Exit status: 0 success, 1 a missing,\n"
               "unreadable or damaged file or a failed write, 2 a usage error.");

    add_info_command(app);
    add_export_command(app);
    add_encode_command(app);
#ifdef FLIC_HAVE_PLAY
    static PlayOptions play_options;
    add_play_command(app, play_options)->callback([] {
        set_exit_status(play_files(play_options));
    });
#endif
    add_demo_command(app);
    add_bench_command(app);
    for (CLI::App *sub : app.get_subcommands({})) {
        sub->formatter(fmt);
        sub->set_help_flag("-h,--help", "show this help");
    }

    if (argc < 2) {
        std::cerr << app.help();
        return EXIT_USAGE;
    }
    // -q and -v apply before any command runs (its callback runs during
    // parsing), so they are looked for first.
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--"))
            break;
        if (!strcmp(argv[i], "-q") || !strcmp(argv[i], "--quiet"))
            verbosity = QUIET;
        else if (!strcmp(argv[i], "-v") || !strcmp(argv[i], "--verbose"))
            verbosity = VERBOSE;
    }
    output_install_signal_handlers();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::string command = command_in(app, argc, argv);
        if (command.empty() && argv[1][0] != '-')
            return usage_error("", std::string(argv[1]) + ": unknown command (" +
                                       command_names(app) + ")");
        return usage_error(command, e.what());
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "flic: %s\n", reason(ENOMEM).c_str());
        return EXIT_BAD;
    }
    return exit_status;
}
