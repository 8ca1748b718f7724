// flic: look inside FLIC animations, turn them into pictures and other
// animations, make new ones from pictures, make thumbnails, write the
// built-in demo, and time the decoder; `flic play` runs the viewer. Built a
// second time as the viewer, flic-play (FLIC_PLAY_PROGRAM), which reads the
// same command line with `play` as its one command.
//
// Exit status: 0 on success, 1 when a file is missing, unreadable or
// damaged (or cannot be written), 2 on a usage error.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/messages.h"
#include "tools/output.h"
#include "tools/stdout.h"
#include <libflic.h>
#ifdef FLIC_PLAY_PROGRAM
#include "viewer/command.h"
#endif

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

// The command a command line names: its first argument that is a command's
// name, past the options of the tool itself; "" when there is none.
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

#ifndef FLIC_PLAY_PROGRAM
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
#else
// The help of flic-play run by its own name: its usage line names the
// program ("flic-play [OPTIONS] FILE..."), not the tool's command that it
// carries out.
class ProgramUsage : public CLI::Formatter
{
  public:
    explicit ProgramUsage(const CLI::Formatter &f) : CLI::Formatter(f) {}
    std::string make_usage(const CLI::App *app, std::string) const override
    {
        return CLI::Formatter::make_usage(app, FLIC_PLAY_NAME);
    }
};
#endif

} // namespace

void set_exit_status(int status)
{
    if (status > exit_status)
        exit_status = status;
}

// The tool's arguments: its own options, its help and version, and its
// commands (the viewer's alone in flic-play), each with -h, -q and -v.
static void define_commands(CLI::App &app)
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
#ifdef FLIC_PLAY_PROGRAM
    const char *program = FLIC_PLAY_NAME;
#else
    const char *program = "flic";
#endif
    app.set_version_flag("-V,--version",
                         std::string(program) + " " + FLIC_VERSION_STRING + " (libflic " +
                             flic_version() + ")",
                         "show the versions of the tool and of its library");
    app.footer("Run 'flic COMMAND --help' for the options of a command.\n"
               "Every command takes -q (only errors and damage) and -v (also timings).\n"
               "Messages read 'flic: FILE: what happened'. Exit status: 0 success, 1 a missing,\n"
               "unreadable or damaged file or a failed write, 2 a usage error.");

#ifdef FLIC_PLAY_PROGRAM
    static PlayOptions play_options;
    add_play_command(app, play_options)->callback([] {
        set_exit_status(play_files(play_options));
    });
#else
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
#endif
    for (CLI::App *sub : app.get_subcommands({})) {
        sub->formatter(fmt);
        sub->set_help_flag("-h,--help", "show this help");
        sub->add_flag("-q,--quiet", "only errors and damage");
        sub->add_flag("-v,--verbose", "also timings and details");
    }
}

int main(int argc, char **argv)
{
    streams_begin();
    CLI::App app;
    define_commands(app);

#ifndef FLIC_PLAY_PROGRAM
    if (argc < 2) {
        std::cerr << app.help();
        return EXIT_USAGE;
    }
    if (named_command(app, argc, argv) == "play")
        return run_viewer(argv);
#else
    // flic-play FILE... is flic play FILE... (a desktop entry runs it so).
    // Run by its own name, not by `flic play`, its help and usage errors
    // name it.
    std::vector<char *> with_play;
    if (named_command(app, argc, argv) != "play") {
        CLI::App *play = app.get_subcommand("play");
        auto fmt = std::dynamic_pointer_cast<CLI::Formatter>(play->get_formatter());
        play->formatter(std::make_shared<ProgramUsage>(fmt ? *fmt : CLI::Formatter()));
        usage_program = FLIC_PLAY_NAME;
        if (argc < 2) {
            std::cerr << play->help();
            return EXIT_USAGE;
        }
        with_play.assign(argv, argv + argc);
        with_play.insert(with_play.begin() + 1, (char *)"play");
        with_play.push_back(nullptr);
        argv = with_play.data();
        argc++;
    }
#endif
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
