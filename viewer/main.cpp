// flic-play: the viewer, which `flic play` runs. `flic-play FILE...` is
// `flic play FILE...` (a desktop entry runs it so); the command line is the
// tool's, with `play` as its one command.
//
// Exit status: 0 on success, 1 when a file could not be played or was
// damaged, 2 on a usage error or with neither a display nor a terminal.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/core/cli.h"
#include "tools/core/messages.h"
#include "tools/core/stdout.h"
#include "viewer/command.h"

namespace
{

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

} // namespace

int main(int argc, char **argv)
{
    streams_begin();
    CLI::App app;
    cli_begin(app, FLIC_PLAY_NAME);
    static PlayOptions play_options;
    add_play_command(app, play_options)->callback([] {
        set_exit_status(play_files(play_options));
    });
    cli_commands_added(app);

    // Run by its own name, not by `flic play`, its help and usage errors
    // name it.
    std::vector<char *> with_play;
    if (cli_named_command(app, argc, argv) != "play") {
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
    return cli_run(app, argc, argv);
}
