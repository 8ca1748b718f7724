#include "tools/core/cli.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tools/core/messages.h"
#include "tools/core/output.h"
#include <libflic.h>

namespace
{

int exit_status = EXIT_OK;

std::string command_names(CLI::App &app)
{
    std::string names;
    for (CLI::App *sub : app.get_subcommands({}))
        names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
}

// An option of the command (or of the tool itself, which every command
// takes too) by its name, "-x" or "--name"; null when there is none.
const CLI::Option *find_option(CLI::App &app, CLI::App *command, const std::string &name)
{
    const CLI::Option *o = command ? command->get_option_no_throw(name) : nullptr;
    return o ? o : app.get_option_no_throw(name);
}

bool takes_value(const CLI::Option *o)
{
    return o->get_items_expected_max() > 0;
}

// "-.gif" or "-a/b.flc": a name, since an option is letters only.
bool looks_like_name(const std::string &arg)
{
    for (size_t i = 1; i < arg.size(); i++)
        if (!isalnum((unsigned char)arg[i]))
            return true;
    return false;
}

// The command line read once before the parser sees it, so that every
// command reads it alike:
// - options are found by name; one that no command has is named in the
//   error ("unknown option --versoin"), whatever else is missing;
// - grouped short options all take effect: -qy is -q -y (the value of the
//   last one that takes a value is the rest of the group, or the next
//   argument); -q and -v are set here, before any command runs;
// - a name that begins with '-' but is no option ("-.gif") is a file name,
//   as is everything after "--".
// The parser is then given the options first and the file names after a
// "--", in their order. Returns false with *command and *error set.
bool read_command_line(CLI::App &app, int argc, char **argv, std::vector<std::string> *out,
                       std::string *command, std::string *error)
{
    CLI::App *cmd = nullptr;
    std::vector<std::string> names;
    bool names_only = false;
    out->assign(1, argv[0]);
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (names_only) {
            names.push_back(a);
            continue;
        }
        if (a == "--") {
            names_only = true;
            continue;
        }
        if (a.size() < 2 || a[0] != '-') {
            if (cmd) {
                names.push_back(a);
                continue;
            }
            for (CLI::App *sub : app.get_subcommands({}))
                if (sub->get_name() == a)
                    cmd = sub;
            if (!cmd) {
                *error = a + ": unknown command (" + command_names(app) + ")";
                return false;
            }
            *command = a;
            out->push_back(a);
            continue;
        }
        if (a[1] == '-') {
            std::string name = a.substr(0, a.find('='));
            const CLI::Option *o = find_option(app, cmd, name);
            if (!o) {
                *error = "unknown option " + name;
                return false;
            }
            if (name == "--quiet")
                verbosity = QUIET;
            else if (name == "--verbose")
                verbosity = VERBOSE;
            out->push_back(a);
            if (takes_value(o) && a.find('=') == std::string::npos && i + 1 < argc)
                out->push_back(argv[++i]);
            continue;
        }
        if (!find_option(app, cmd, a.substr(0, 2)) && cmd && looks_like_name(a)) {
            names.push_back(a);
            continue;
        }
        for (size_t k = 1; k < a.size(); k++) {
            std::string name = std::string("-") + a[k];
            const CLI::Option *o = find_option(app, cmd, name);
            if (!o) {
                *error = "unknown option " + name + (a.size() > 2 ? " (in " + a + ")" : "");
                return false;
            }
            if (a[k] == 'q')
                verbosity = QUIET;
            else if (a[k] == 'v')
                verbosity = VERBOSE;
            if (takes_value(o)) {
                if (k + 1 == a.size() && i + 1 < argc) {
                    out->push_back(a);
                    a.clear();
                    out->push_back(argv[++i]);
                }
                break;
            }
        }
        if (!a.empty())
            out->push_back(a);
    }
    if (!names.empty()) {
        out->push_back("--");
        out->insert(out->end(), names.begin(), names.end());
    }
    return true;
}

std::string named_command(CLI::App &app, int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--")
            return "";
        if (!a.empty() && a[0] == '-')
            continue;
        for (CLI::App *sub : app.get_subcommands({}))
            if (sub->get_name() == a)
                return a;
        return "";
    }
    return "";
}

} // namespace

std::string cli_named_command(CLI::App &app, int argc, char **argv)
{
    return named_command(app, argc, argv);
}

void set_exit_status(int status)
{
    if (status > exit_status)
        exit_status = status;
}

void cli_begin(CLI::App &app, const std::string &program)
{
    app.description("FLIC animations (FLI and FLC): info, export (PNG, GIF, animated PNG, WebP, "
                    "WebM, FLC, FLI), encode, scan, extract, thumbnail, play, demo, bench.");
    app.name("flic");
    app.require_subcommand(1);
    app.fallthrough();
    auto fmt = std::make_shared<CLI::Formatter>();
    fmt->label("REQUIRED", "");
    fmt->label("TEXT", "");
    fmt->column_width(26);
    app.formatter(fmt);
    app.set_help_flag("-h,--help", "show this help");
    // -q and -v are read with the command line (read_command_line): they
    // apply before any command runs, since a command runs from its callback
    // during parsing.
    app.add_flag("-q,--quiet", "only errors and damage");
    app.add_flag("-v,--verbose", "also timings and details");
    app.set_version_flag("-V,--version",
                         program + " " + FLIC_VERSION_STRING + " (libflic " + flic_version() + ")",
                         "show the versions of the tool and of its library");
    app.footer("Run 'flic COMMAND --help' for the options of a command.\n"
               "Every command takes -q (only errors and damage) and -v (also timings).\n"
               "Messages read 'flic: FILE: what happened'. Exit status: 0 success, 1 a missing,\n"
               "unreadable or damaged file or a failed write, 2 a usage error.");
}

void cli_commands_added(CLI::App &app)
{
    for (CLI::App *sub : app.get_subcommands({})) {
        sub->formatter(app.get_formatter());
        sub->set_help_flag("-h,--help", "show this help");
        sub->add_flag("-q,--quiet", "only errors and damage");
        sub->add_flag("-v,--verbose", "also timings and details");
    }
}

int cli_run(CLI::App &app, int argc, char **argv)
{
    std::vector<std::string> args;
    std::string command, error;
    if (!read_command_line(app, argc, argv, &args, &command, &error))
        return usage_error(command, error);
    output_install_signal_handlers();
    try {
        // CLI11 takes the arguments last to first.
        std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);
        app.parse(reversed);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        return usage_error(command, e.what());
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "flic: %s\n", reason(ENOMEM).c_str());
        return EXIT_BAD;
    }
    return exit_status;
}
