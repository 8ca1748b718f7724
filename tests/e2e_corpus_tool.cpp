// The flic tool on broken animations: files that are plainly no animation
// must fail with a message naming the file; a spread of the broken files
// derived from the samples (see support/broken.h) must each end, by itself
// and in time, with success or such a message, for `info --frames`,
// `export` and `thumbnail`. In a sanitizer build the tool's own reports count as failures.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/broken.h"
#include "support/builder.h"
#include "support/samples.h"

using broken::Broken;
using fb::Bytes;
using samples::Sample;

namespace
{

double now_seconds()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

// Runs the tool with `args`, standard output discarded and standard error
// kept. A run still going after `limit` seconds is killed: a hang. Under
// the sanitizers a report would end the tool with status 1 like any
// failure, so their exit codes are set apart (and their texts looked for).
struct ToolRun {
    bool hung = false;
    int signal = 0;  // the signal that ended it, or 0
    int status = -1; // its exit status when it exited
    std::string err;
};

ToolRun run_tool(const std::string &tool, const std::vector<std::string> &args, double limit)
{
    ToolRun r;
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 2);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(pipefd[0]);
        close(pipefd[1]);
        std::string asan =
            std::string(getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") + ":exitcode=99";
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
        setenv("UBSAN_OPTIONS", "print_stacktrace=1:exitcode=98", 1);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(tool.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    close(pipefd[1]);
    double deadline = now_seconds() + limit;
    for (;;) {
        struct pollfd p = {pipefd[0], POLLIN, 0};
        int ready = poll(&p, 1, 100);
        if (ready > 0) {
            char buf[4096];
            ssize_t n = read(pipefd[0], buf, sizeof buf);
            if (n <= 0)
                break; // the tool closed its standard error: it has ended
            r.err.append(buf, (size_t)n);
        }
        if (now_seconds() > deadline) {
            kill(pid, SIGKILL);
            r.hung = true;
            break;
        }
    }
    close(pipefd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (!r.hung && WIFSIGNALED(st))
        r.signal = WTERMSIG(st);
    if (WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    return r;
}

// What is wrong with one run on a file: "" when it ended by itself with
// status 0, or with status 1 and a message naming the file (and status 1
// is the only answer for a plainly broken file).
std::string judge(const ToolRun &r, const std::string &file, bool plainly_broken)
{
    if (r.hung)
        return "still running after its time";
    if (r.signal)
        return "ended by signal " + std::to_string(r.signal) + ": " + r.err;
    if (r.err.find("Sanitizer") != std::string::npos ||
        r.err.find("runtime error") != std::string::npos)
        return "sanitizer report: " + r.err;
    if (r.status == 1 && r.err.find("flic: " + file + ": ") == std::string::npos)
        return "status 1 without a message naming the file: " + r.err;
    if (r.status == 1 || (r.status == 0 && !plainly_broken))
        return "";
    return "exit status " + std::to_string(r.status) + ": " + r.err;
}

// Files that are plainly no animation: empty, a header cut short, a type
// that is neither variant.
std::vector<Broken> plainly_broken()
{
    Bytes flc = samples::flc_small().bytes;
    std::vector<Broken> out = {{"empty file", {}}};
    for (size_t keep : {1u, 4u, 6u, 64u, 127u})
        out.push_back({"header cut after " + std::to_string(keep) + " bytes",
                       Bytes(flc.begin(), flc.begin() + (long)keep)});
    for (uint16_t type : {(uint16_t)0x1234, (uint16_t)FRAME_TYPE}) {
        Broken b{"file type " + std::to_string(type), flc};
        broken::set_field(b.bytes, 4, 2, type);
        out.push_back(b);
    }
    return out;
}

// A spread of the broken files: every k-th of all those derived from all
// originals, about `n` in all.
std::vector<Broken> tool_sample(size_t n)
{
    std::vector<Broken> all;
    for (const Sample &s : samples::all())
        for (auto derive :
             {broken::cuts, broken::extreme_fields, broken::swapped_types, broken::frame_offsets})
            for (Broken &b : derive(s)) {
                b.what = s.name + ", " + b.what;
                all.push_back(std::move(b));
            }
    std::vector<Broken> out;
    size_t step = all.size() / n + 1;
    for (size_t i = 0; i < all.size(); i += step)
        out.push_back(std::move(all[i]));
    return out;
}

class CorpusTool : public ::testing::Test
{
  protected:
    fb::TempCwd dir;
    std::string tool = FLIC_TOOL;

    void SetUp() override
    {
        fb::watchdog(240);
        ASSERT_EQ(access(tool.c_str(), X_OK), 0) << tool << ": the tool is not built";
    }
    void TearDown() override { alarm(0); }

    // Runs the tool's command on each file; `args` get the file's path
    // and the folder to export to.
    void check(const std::vector<Broken> &files, bool plainly,
               const std::function<std::vector<std::string>(const std::string &,
                                                            const std::string &, size_t)> &args)
    {
        const std::string file = dir.dir() + "/broken.flic", dest = dir.dir() + "/pictures";
        for (size_t i = 0; i < files.size(); i++) {
            dir.write("broken.flic", files[i].bytes);
            ToolRun r = run_tool(tool, args(file, dest, i), 60);
            std::error_code ec;
            std::filesystem::remove_all(dest, ec);
            EXPECT_EQ(judge(r, file, plainly), "") << files[i].what;
            if (HasFailure())
                return;
        }
    }
};

std::vector<std::string> info_args(const std::string &file, const std::string &, size_t)
{
    return {"info", file, "--frames"};
}

std::vector<std::string> export_args(const std::string &file, const std::string &dest, size_t i)
{
    if (i % 2)
        return {"export", file, dest, "--ring"};
    return {"export", file, dest};
}

std::vector<std::string> thumbnail_args(const std::string &file, const std::string &dest, size_t i)
{
    return {"thumbnail", "--size", i % 2 ? "300" : "64", file, dest};
}

TEST_F(CorpusTool, InfoOfPlainlyBrokenFilesFails)
{
    check(plainly_broken(), true, info_args);
}

TEST_F(CorpusTool, ExportOfPlainlyBrokenFilesFails)
{
    check(plainly_broken(), true, export_args);
}

TEST_F(CorpusTool, InfoOfBrokenFilesEndsWithAMessageOrSuccess)
{
    check(tool_sample(250), false, info_args);
}

TEST_F(CorpusTool, ExportOfBrokenFilesEndsWithAMessageOrSuccess)
{
    check(tool_sample(250), false, export_args);
}

TEST_F(CorpusTool, ThumbnailOfPlainlyBrokenFilesFails)
{
    check(plainly_broken(), true, thumbnail_args);
}

TEST_F(CorpusTool, ThumbnailOfBrokenFilesEndsWithAMessageOrSuccess)
{
    check(tool_sample(250), false, thumbnail_args);
}

} // namespace
