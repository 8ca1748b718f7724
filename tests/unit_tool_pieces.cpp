// The tool's pure pieces: GIF timing, JSON strings of file names, picture
// name patterns, the output kinds chosen by name, the ordered pool, and
// the output module's promises (no clobbering, whole-folder replacement,
// nothing left after a failure).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/builder.h"
#include "tools/common.h"
#include "tools/exporter.h"
#include "tools/images.h"
#include "tools/output.h"
#include "tools/pool.h"

namespace
{

// ---- GIF timing -------------------------------------------------------------

struct PlanCase {
    const char *what;
    std::vector<uint32_t> delays;
    std::vector<uint32_t> want;
};

TEST(GifPlan, NoDelayUnderTwoHundredthsAndTheTotalKept)
{
    const PlanCase cases[] = {
        {"57 ms rounds each end, 6 5 6 ...", {57, 57, 57, 57}, {6, 5, 6, 6}},
        {"5 ms: every fourth frame shown, 2 each",
         std::vector<uint32_t>(8, 5),
         {0, 0, 2, 0, 0, 0, 2, 0}},
        {"5 ms, the rest goes to the last written frame",
         std::vector<uint32_t>(6, 5),
         {0, 0, 3, 0, 0, 0}},
        {"0 ms: as fast as players go", {0, 0, 0}, {2, 2, 2}},
        {"shorter than 2 hundredths in all", {3, 3}, {0, 2}},
        {"10 ms: every other frame", {10, 10, 10, 10}, {0, 2, 0, 2}},
        {"long delays stay", {1000, 50}, {100, 5}},
        {"no frames", {}, {}},
    };
    for (const PlanCase &c : cases) {
        std::vector<FrameTime> times;
        for (uint32_t ms : c.delays)
            times.push_back({ms, 1000});
        std::vector<uint32_t> got = gif_plan(times);
        EXPECT_EQ(got, c.want) << c.what;
        for (uint32_t cs : got)
            EXPECT_TRUE(cs == 0 || cs >= 2) << c.what;
    }
}

TEST(GifPlan, LongAnimationsKeepTheirTotalTime)
{
    for (uint32_t ms : {1u, 5u, 7u, 13u, 57u, 71u}) {
        std::vector<FrameTime> times(1000, FrameTime{ms, 1000});
        std::vector<uint32_t> plan = gif_plan(times);
        uint64_t total = std::accumulate(plan.begin(), plan.end(), (uint64_t)0);
        EXPECT_EQ(total, (1000u * ms + 5) / 10) << ms << " ms";
    }
}

// FLI times are seventieths of a second: 1000 frames of 2/70 s last
// 28.571 s, and neither GIF's hundredths nor WebP's milliseconds drift from
// that by more than one unit, however long the animation.
TEST(FramePlans, ExactTimesNeverDrift)
{
    for (uint32_t speed : {1u, 2u, 5u, 7u}) {
        for (uint32_t n : {1u, 7u, 1000u, 65535u}) {
            SCOPED_TRACE(testing::Message() << n << " frames of " << speed << "/70 s");
            std::vector<FrameTime> times(n, FrameTime{speed, 70});
            std::vector<uint32_t> cs = gif_plan(times), ms = ms_plan(times);
            double exact_s = (double)n * speed / 70;
            uint64_t cs_total = std::accumulate(cs.begin(), cs.end(), (uint64_t)0);
            uint64_t ms_total = std::accumulate(ms.begin(), ms.end(), (uint64_t)0);
            EXPECT_LE(std::abs((double)cs_total - exact_s * 100), 1.0);
            EXPECT_LE(std::abs((double)ms_total - exact_s * 1000), 1.0);
            if (n >= 2 && speed >= 2) { // frames of 2/70 s and more are all shown
                for (uint32_t m : ms)
                    EXPECT_TRUE(m == speed * 1000 / 70 || m == speed * 1000 / 70 + 1) << m;
            }
        }
    }
}

// ---- JSON strings -----------------------------------------------------------

TEST(JsonString, ValidUtf8PassesAndOtherBytesAreEscapedAsLatin1)
{
    const struct {
        std::string in, want;
    } cases[] = {
        {"plain.flc", "\"plain.flc\""},
        {"caf\xc3\xa9.flc", "\"caf\xc3\xa9.flc\""}, // UTF-8 é stays
        {"caf\xe9.flc", "\"caf\\u00e9.flc\""},      // Latin-1 é escaped
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab\there\n", "\"tab\\u0009here\\u000a\""},
        {"\xc0\xaf", "\"\\u00c0\\u00af\""},            // overlong '/'
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""}, // a surrogate
        {"\xf0\x9f\x8e\x9e", "\"\xf0\x9f\x8e\x9e\""},  // four bytes
        {"cut \xe2\x82", "\"cut \\u00e2\\u0082\""},    // a sequence cut short
    };
    for (const auto &c : cases)
        EXPECT_EQ(json_string(c.in), c.want) << c.in;
}

// A name shown on a terminal: the same escapes without quotes, so that no
// byte of it can start an escape sequence, in 7-bit (ESC) or 8-bit (C1) form.
TEST(Printable, ControlBytesOfANameCannotReachTheTerminal)
{
    const struct {
        std::string in, want;
    } cases[] = {
        {"plain \"a\\b\".flc", "plain \"a\\b\".flc"}, // quotes, backslashes kept
        {"e\x1b[2J.flc", "e\\u001b[2J.flc"},          // ESC
        {"bell\x07\x7f", "bell\\u0007\\u007f"},       // BEL, DEL
        {"csi\xc2\x9b"
         "31m",
         "csi\\u009b31m"}, // C1 CSI as UTF-8
        {"csi\x9b"
         "31m",
         "csi\\u009b31m"},                                        // C1 CSI as a raw byte
        {"caf\xc3\xa9 \xe2\x80\x94", "caf\xc3\xa9 \xe2\x80\x94"}, // UTF-8 text stays
    };
    for (const auto &c : cases)
        EXPECT_EQ(printable(c.in), c.want) << c.in;
    EXPECT_EQ(json_string("csi\xc2\x9b"), "\"csi\\u009b\"");
}

// ---- names ----------------------------------------------------------------------

TEST(Names, PatternsAndOutputKinds)
{
    std::string s;
    EXPECT_TRUE(pattern_name("f/%05d.png", 7, &s));
    EXPECT_EQ(s, "f/00007.png");
    EXPECT_TRUE(pattern_name("%d-100%%.png", 12, &s));
    EXPECT_EQ(s, "12-100%.png");
    for (const char *bad : {"%s.png", "%d%d.png", "plain.png", "%x.png", "100%.png"})
        EXPECT_FALSE(is_pattern(bad)) << bad;

    const struct {
        const char *name;
        bool animated;
        ExportFormat want;
    } cases[] = {
        {"-", false, FORMAT_STREAM},
        {"out.gif", false, FORMAT_GIF},
        {"OUT.GIF", false, FORMAT_GIF},
        {"out.apng", false, FORMAT_APNG},
        {"out.png", true, FORMAT_APNG},
        {"out.png", false, FORMAT_UNKNOWN},
        {"out.webp", false, FORMAT_WEBP},
        {"frames/%04d.png", false, FORMAT_PATTERN},
        {"frames/%04d.gif", false, FORMAT_UNKNOWN},
        {"new-folder", false, FORMAT_FOLDER},
        {"with.dot/", false, FORMAT_FOLDER},
        {"movie.mp4", false, FORMAT_UNKNOWN},
    };
    for (const auto &c : cases)
        EXPECT_EQ(format_for_name(c.name, c.animated), c.want) << c.name;
    EXPECT_TRUE(is_picture_name("00001.png"));
    EXPECT_TRUE(is_picture_name("123456.png"));
    EXPECT_FALSE(is_picture_name("0001.png"));
    EXPECT_FALSE(is_picture_name("00001.png.bak"));
}

// ---- the ordered pool -------------------------------------------------------

TEST(OrderedPool, ResultsComeInOrderAndAStopDropsTheRest)
{
    for (unsigned threads : {1u, 4u}) {
        std::vector<int> seen;
        OrderedPool pool(threads, [&](TaskResult &r) {
            seen.push_back(r.bytes[0]);
            return r.bytes[0] != 30;
        });
        std::atomic<int> ran{0};
        for (int i = 0; i < 100; i++)
            pool.submit([i, &ran] {
                // Later tasks finish sooner, so order is not luck.
                usleep((unsigned)(100 - i) * 20);
                ran++;
                TaskResult r;
                r.bytes = {(uint8_t)i};
                return r;
            });
        EXPECT_FALSE(pool.finish());
        ASSERT_EQ(seen.size(), 31u) << threads;
        for (int i = 0; i <= 30; i++)
            EXPECT_EQ(seen[i], i);
        EXPECT_LT(ran.load(), 100) << "tasks after the stop were not all run";
    }
}

// ---- the output module ------------------------------------------------------

std::string read_file(const std::string &p)
{
    FILE *f = fopen(p.c_str(), "rb");
    if (!f)
        return "<none>";
    std::string s;
    char b[256];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0)
        s.append(b, n);
    fclose(f);
    return s;
}

void put_file(const std::string &p, const std::string &s)
{
    FILE *f = fopen(p.c_str(), "wb");
    fwrite(s.data(), 1, s.size(), f);
    fclose(f);
}

TEST(Output, AFileTakesItsNameOnlyWhenComplete)
{
    fb::TempDir dir;
    std::string target = dir.file("a.gif"), file, why;
    Output o;
    ASSERT_TRUE(output_begin(&o, OUT_FILE, target, false, {}, 0, &file, &why)) << why;
    put_file(output_file_path(o), "new");
    EXPECT_EQ(read_file(target), "<none>") << "nothing under the name before the commit";
    // Someone else makes the target meanwhile: it is not replaced.
    put_file(target, "theirs");
    EXPECT_FALSE(output_commit(&o, 0, &why));
    EXPECT_EQ(read_file(target), "theirs");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.gif"});

    ASSERT_TRUE(output_begin(&o, OUT_FILE, target, true, {}, 0, &file, &why)) << why;
    put_file(output_file_path(o), "new");
    EXPECT_TRUE(output_commit(&o, 0, &why)) << why;
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.gif"});
}

TEST(Output, AFolderIsReplacedAsAWholeOrNotAtAll)
{
    fb::TempDir dir;
    std::string target = dir.file("frames"), file, why;
    mkdir(target.c_str(), 0777);
    for (const char *n : {"/00001.png", "/00002.png", "/00003.png"})
        put_file(target + n, "old");
    Output o;
    EXPECT_FALSE(output_begin(&o, OUT_FOLDER, target, false, {}, 1, &file, &why));
    EXPECT_NE(why.find("give -y"), std::string::npos) << why;

    // An aborted export leaves the old pictures, and nothing of its own.
    ASSERT_TRUE(output_begin(&o, OUT_FOLDER, target, true, {}, 1, &file, &why)) << why;
    put_file(output_picture_path(o, 1), "new");
    output_abort(&o);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"frames"});
    EXPECT_EQ(read_file(target + "/00003.png"), "old");

    ASSERT_TRUE(output_begin(&o, OUT_FOLDER, target, true, {}, 1, &file, &why)) << why;
    put_file(output_picture_path(o, 1), "new");
    ASSERT_TRUE(output_commit(&o, 1, &why)) << why;
    EXPECT_EQ(read_file(target + "/00001.png"), "new");
    EXPECT_EQ(read_file(target + "/00002.png"), "<none>") << "no stale picture";
    EXPECT_EQ(dir.names(), std::vector<std::string>{"frames"});

    // A folder of other things is never taken.
    put_file(target + "/notes.txt", "mine");
    EXPECT_FALSE(output_begin(&o, OUT_FOLDER, target, true, {}, 1, &file, &why));
    EXPECT_NE(why.find("notes.txt"), std::string::npos) << why;
}

TEST(Output, AFolderAnotherRunMadeMeanwhileIsLeftAsThatRunMadeIt)
{
    // Two exports to one new folder at once: the one that finishes second
    // names the cause, also when -y was given (there was nothing to
    // replace when it began).
    for (bool overwrite : {false, true}) {
        fb::TempDir dir;
        std::string target = dir.file("frames"), file, why;
        Output o;
        ASSERT_TRUE(output_begin(&o, OUT_FOLDER, target, overwrite, {}, 1, &file, &why)) << why;
        put_file(output_picture_path(o, 1), "ours");
        mkdir(target.c_str(), 0777);
        put_file(target + "/00001.png", "theirs");
        EXPECT_FALSE(output_commit(&o, 1, &why));
        EXPECT_NE(why.find("another run finished first"), std::string::npos) << why;
        EXPECT_EQ(why.find("give -y") != std::string::npos, !overwrite) << why;
        EXPECT_EQ(read_file(target + "/00001.png"), "theirs");
        EXPECT_EQ(dir.names(), std::vector<std::string>{"frames"});
    }
}

TEST(Output, AnInputIsNeverATarget)
{
    fb::TempDir dir;
    std::string in = dir.file("in.flc"), link = dir.file("link.flc"), file, why;
    put_file(in, "animation");
    ASSERT_EQ(symlink(in.c_str(), link.c_str()), 0);
    Output o;
    for (const std::string &target : {in, link}) {
        EXPECT_FALSE(output_begin(&o, OUT_FILE, target, true, {in}, 0, &file, &why)) << target;
        EXPECT_NE(why.find("also an input"), std::string::npos) << why;
    }
    EXPECT_EQ(read_file(in), "animation");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.flc", "link.flc"}));
}

} // namespace
