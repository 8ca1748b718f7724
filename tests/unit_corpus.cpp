// Broken animations. From small valid animations of both variants (palette,
// BYTE_RUN, LITERAL, BLACK, DELTA_FLI and DELTA_FLC chunks, ring frames)
// the tests derive broken files: cut at many offsets, each size and count
// field set to extreme values, chunk types swapped, oframe1 and oframe2
// pointing before, inside and past the file. Every file goes through the
// reader on the headless PC (frame by frame on three screens, then the
// endless loop with a key that arrives at a bounded clock value; see
// fuzz/drive.h) and through the whole player in a folder where it is
// "movra.dat". Each run must end by its key or with an error code, close
// what it opened, and the player must reach the credits with status 0.
// The asan build reports any read or write outside a buffer, and any leak.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/drive.h"
#include "fuzz/samples.h"
#include "platform/platform.h"
#include "support/builder.h"

int player_main(int, char **);

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif

#ifdef UNDER_ASAN
// No file here needs more than a few megabytes: an allocation of more than
// 256 MB is a frame block sized by a header rather than by the file, and
// the sanitizer ends the program on it.
extern "C" const char *__asan_default_options()
{
    return "max_allocation_size_mb=256";
}
#endif

using fb::Bytes;
using samples::Sample;

namespace
{

const Ushort ESC = 0x011B;

const drive::Limits LIMITS; // clock, key and frame bounds of every run

struct Broken {
    std::string what;
    Bytes bytes;
};

void set_field(Bytes &b, size_t at, int width, uint32_t v)
{
    for (int i = 0; i < width && at + i < b.size(); i++)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

uint32_t get_field(const Bytes &b, size_t at, int width)
{
    uint32_t v = 0;
    for (int i = 0; i < width; i++)
        v |= (uint32_t)b[at + i] << (8 * i);
    return v;
}

// The file cut after `keep` bytes, at every offset of a small file; for a
// larger one, every offset of the header and of each frame's and chunk's
// first bytes, and a sample in between.
std::vector<Broken> cuts(const Sample &s)
{
    std::vector<bool> at(s.bytes.size(), s.bytes.size() <= 2500);
    for (size_t i = 0; i < at.size(); i += 29)
        at[i] = true;
    auto around = [&](size_t p, size_t n) {
        for (size_t i = p; i < p + n && i < at.size(); i++)
            at[i] = true;
    };
    around(0, 160);
    for (size_t f : s.frames)
        around(f, 32);
    for (size_t t : s.chunk_types)
        around(t - 4, 16);
    around(s.bytes.size() - 8, 8);
    std::vector<Broken> out;
    for (size_t keep = 0; keep < at.size(); keep++)
        if (at[keep])
            out.push_back({"cut after " + std::to_string(keep) + " bytes",
                           Bytes(s.bytes.begin(), s.bytes.begin() + (long)keep)});
    return out;
}

// Each size and count field set to 0, 1, -1, 0x7FFF, 0x8000, 0xFFFF and a
// large 32-bit value, as far as the field's width holds them.
std::vector<Broken> extreme_fields(const Sample &s)
{
    static const uint32_t values[] = {0, 1, 0xFFFFFFFFu, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFF0u};
    std::vector<Broken> out;
    for (const samples::Field &f : s.fields) {
        uint32_t mask = f.width == 4 ? 0xFFFFFFFFu : (1u << (8 * f.width)) - 1;
        std::vector<uint32_t> done;
        for (uint32_t v : values) {
            v &= mask;
            if (v == get_field(s.bytes, f.at, f.width) ||
                std::find(done.begin(), done.end(), v) != done.end())
                continue;
            done.push_back(v);
            Broken b{f.what + " = " + std::to_string(v), s.bytes};
            set_field(b.bytes, f.at, f.width, v);
            out.push_back(b);
        }
    }
    return out;
}

// Each chunk given every other decoded type, a skipped one and 0xFFFF.
std::vector<Broken> swapped_types(const Sample &s)
{
    static const uint16_t types[] = {COLOR_256, DELTA_FLC, COLOR_64, DELTA_FLI, BLACK,
                                     BYTE_RUN,  LITERAL,   0,        PSTAMP,    0xFFFF};
    std::vector<Broken> out;
    for (size_t k = 0; k < s.chunk_types.size(); k++) {
        size_t at = s.chunk_types[k];
        for (uint16_t t : types) {
            if (t == get_field(s.bytes, at, 2))
                continue;
            Broken b{"chunk " + std::to_string(k + 1) + " type " + std::to_string(t), s.bytes};
            set_field(b.bytes, at, 2, t);
            out.push_back(b);
        }
    }
    return out;
}

// oframe1 and oframe2 before the file, inside the header, at and inside
// each frame, at and past the end.
std::vector<Broken> frame_offsets(const Sample &s)
{
    const long size = (long)s.bytes.size();
    std::vector<long> to = {-1,  -128,     0,    1,        64,          127,       128,
                            129, size - 1, size, size + 1, size + 4096, 0x7FFFFFFF};
    for (size_t f : s.frames)
        for (long d : {-1L, 1L, 6L, 16L, 22L})
            to.push_back((long)f + d);
    std::vector<Broken> out;
    for (size_t field : {80u, 84u})
        for (long v : to) {
            Broken b{std::string(field == 80 ? "oframe1" : "oframe2") + " = " + std::to_string(v),
                     s.bytes};
            set_field(b.bytes, field, 4, (uint32_t)v);
            out.push_back(b);
        }
    return out;
}

// The console's text, all of it.
std::string console_text()
{
    std::string out;
    for (const ConsoleEvent &e : headless_console_log())
        if (e.kind == ConsoleEvent::TEXT)
            out += e.text;
    return out;
}

// The player's whole flow in the current folder, with "movra.dat" there:
// "" when it reached the credits with the display closed, waited for its
// last key and returned 0.
std::string run_player()
{
    headless_reset();
    headless_set_clock_step(LIMITS.clock_step);
    headless_queue_key_at(ESC, LIMITS.key_at);
    int fd_before = drive::lowest_free_fd();
    char name[] = "player";
    char *argv[] = {name, nullptr};
    int status = player_main(1, argv);
    if (status != 0)
        return "player returned " + std::to_string(status);
    if (platform_get_mode() != TEXT_MODE)
        return "player left the graphics mode on";
    if (console_text().find("Thanks for watching.") == std::string::npos)
        return "player showed no credits";
    for (const ConsoleEvent &e : headless_console_log())
        if (e.kind == ConsoleEvent::TEXT && e.display_open)
            return "player wrote the credits with the display open";
    if (headless_console_log().empty() || headless_console_log().back().kind != ConsoleEvent::GETCH)
        return "player did not end with its wait for a key";
    if (drive::lowest_free_fd() != fd_before)
        return "player left a file open";
    return "";
}

class Corpus : public ::testing::Test
{
  protected:
    fb::TempCwd dir; // the files are "movra.dat" here
    int runs = 0;

    void SetUp() override { fb::watchdog(120); }
    void TearDown() override { alarm(0); }

    // Every pass of the reader and the player over one file.
    void check(const Sample &from, const Broken &b)
    {
        dir.write("movra.dat", b.bytes);
        std::string problem = drive::all_passes("movra.dat", runs++, LIMITS);
        if (problem.empty())
            problem = run_player();
        EXPECT_EQ(problem, "") << from.name << ", " << b.what;
    }
    void check_all(const std::function<std::vector<Broken>(const Sample &)> &derive)
    {
        for (const Sample &s : samples::all())
            for (const Broken &b : derive(s)) {
                check(s, b);
                if (HasFailure())
                    return; // one fault is enough to read; the rest repeat it
            }
    }
};

// The originals are sound: every frame and the ring frame (where there is
// one) read, and the loop runs until its key. The broken files below are
// derived from them.
TEST_F(Corpus, OriginalsPlayUntilTheKey)
{
    for (const Sample &s : samples::all()) {
        SCOPED_TRACE(s.name);
        dir.write("movra.dat", s.bytes);
        headless_reset();
        Machine m;
        ASSERT_EQ(machine_open(&m), ERR_NONE);
        Flic f;
        ASSERT_EQ(flic_open(&f, "movra.dat"), ERR_NONE);
        for (int i = 0; i < f.head.frames + (s.ring ? 1 : 0); i++)
            EXPECT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE) << "frame " << i + 1;
        headless_set_clock_step(LIMITS.clock_step);
        headless_queue_key_at(ESC, LIMITS.key_at);
        EXPECT_EQ(flic_play_loop(&f, &m), ERR_NONE);
        EXPECT_EQ(headless_keys_waiting(), 0);
        flic_close(&f);
        machine_close(&m);
        EXPECT_EQ(drive::all_passes("movra.dat", 0, LIMITS), "");
        EXPECT_EQ(run_player(), "");
    }
}

TEST_F(Corpus, CutAtManyOffsets)
{
    check_all(cuts);
}

TEST_F(Corpus, SizeAndCountFieldsAtExtremes)
{
    check_all(extreme_fields);
}

TEST_F(Corpus, ChunkTypesSwapped)
{
    check_all(swapped_types);
}

TEST_F(Corpus, FrameOffsetsBeforeInsideAndPastTheFile)
{
    check_all(frame_offsets);
}

// A frame declaring 0x7FFFFFF0 bytes in a file of a few dozen: the frame is
// decoded from what the file holds. In the asan build a block of the
// declared size would exceed the allocation limit above and end the program.
TEST_F(Corpus, HugeDeclaredFrameIsNotAllocated)
{
#ifndef UNDER_ASAN
    GTEST_SKIP() << "needs the asan build's allocation limit";
#else
    fb::File ff;
    ff.head.frames = 1;
    ff.head.width = 4;
    ff.head.height = 1;
    ff.frames = {fb::frame_raw(0x7FFFFFF0, FRAME_TYPE, 1, fb::mark_chunk(10))};
    dir.write("movra.dat", ff.bytes());
    headless_reset();
    Machine m;
    ASSERT_EQ(machine_open(&m), ERR_NONE);
    Flic f;
    ASSERT_EQ(flic_open(&f, "movra.dat"), ERR_NONE);
    EXPECT_EQ(flic_next_frame(&f, &m.screen), ERR_NONE);
    EXPECT_EQ(headless_dac()[10 * 3], 10); // the chunk's entry: 40 >> 2
    flic_close(&f);
    machine_close(&m);
#endif
}

// BLACK and LITERAL chunks of width 0 read nothing, and a 6-byte chunk may
// declare 65,535 rows. Frames of 30,000 such chunks each, 65,535 rows tall
// and so mostly below the screen: a decoder that walks every row makes
// each frame billions of steps, and the player stops answering its key.
// Walking only the rows on the screen, the whole run takes a moment.
TEST_F(Corpus, EmptyChunksOfManyRowsDoNotStallThePlayer)
{
    fb::watchdog(20);
    std::vector<Bytes> chunks;
    for (int i = 0; i < 30000; i++)
        chunks.push_back(fb::chunk(i % 2 ? BLACK : LITERAL, {}));
    fb::File ff;
    ff.head.frames = 4;
    ff.head.width = 0;
    ff.head.height = 65535;
    ff.head.speed = 10;
    ff.frames.assign(5, fb::frame(chunks));
    dir.write("movra.dat", ff.bytes());
    EXPECT_EQ(run_player(), "");
    // Playback went on until the key: the credits' clear came after it.
    const auto &log = headless_console_log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1].kind, ConsoleEvent::CLEAR);
    EXPECT_GE((Long)(log[1].clock - LIMITS.key_at), 0);
}

// ---- the tool ----------------------------------------------------------------

// The tool of the build this test program belongs to: BUILD/tools/flic
// beside BUILD/tests/.
std::string tool_path()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    std::string exe(buf, (size_t)n);
    std::string tests = exe.substr(0, exe.rfind('/'));
    return tests.substr(0, tests.rfind('/')) + "/tools/flic";
}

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
        set_field(b.bytes, 4, 2, type);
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
        for (auto derive : {cuts, extreme_fields, swapped_types, frame_offsets})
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

class Tool : public ::testing::Test
{
  protected:
    fb::TempCwd dir;
    std::string tool = tool_path();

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

TEST_F(Tool, InfoOfPlainlyBrokenFilesFails)
{
    check(plainly_broken(), true, info_args);
}

TEST_F(Tool, ExportOfPlainlyBrokenFilesFails)
{
    check(plainly_broken(), true, export_args);
}

TEST_F(Tool, InfoOfBrokenFilesEndsWithAMessageOrSuccess)
{
    check(tool_sample(250), false, info_args);
}

TEST_F(Tool, ExportOfBrokenFilesEndsWithAMessageOrSuccess)
{
    check(tool_sample(250), false, export_args);
}

} // namespace
