// Where outputs go: picture name patterns, the output kinds chosen by name,
// and the output module's promises (no clobbering, whole-folder
// replacement, nothing left after a failure, another run's output kept).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/builder.h"
#include "tools/core/exporter.h"
#include "tools/core/output.h"

namespace
{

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

    // What a name asks for: the format's name and the kind of output, ""
    // for nothing this tool writes.
    const struct {
        const char *name;
        bool animated, single;
        const char *format;
        OutputKind kind;
    } cases[] = {
        {"-", false, false, "png", OUT_STREAM},
        {"out.gif", false, false, "gif", OUT_FILE},
        {"OUT.GIF", false, false, "gif", OUT_FILE},
        {"out.apng", false, false, "apng", OUT_FILE},
        {"out.png", true, false, "apng", OUT_FILE},
        {"out.png", false, false, "", OUT_FILE},
        {"out.png", false, true, "png", OUT_FILE},
        {"out.webp", false, false, "webp", OUT_FILE},
        {"out.webm", false, false, "webm", OUT_FILE},
        {"out.fli", false, false, "fli", OUT_FILE},
        {"frames/%04d.png", false, false, "png", OUT_PATTERN},
        {"frames/%04d.gif", false, false, "", OUT_FILE},
        {"new-folder", false, false, "png", OUT_FOLDER},
        {"with.dot/", false, false, "png", OUT_FOLDER},
        {"movie.mp4", false, false, "", OUT_FILE},
    };
    for (const auto &c : cases) {
        ExportTarget t = target_for_name(c.name, c.animated, c.single);
        EXPECT_EQ(t.format ? t.format->name : "", std::string(c.format)) << c.name;
        if (t.format) {
            EXPECT_EQ(t.kind, c.kind) << c.name;
        }
    }
    // --format: the kind whatever the name says; pictures to a file name
    // only with --frame.
    ExportTarget t;
    ASSERT_TRUE(target_for_kind("gif", "-", false, &t));
    EXPECT_EQ(std::string(t.format->name), "gif");
    EXPECT_EQ(t.kind, OUT_STREAM);
    ASSERT_TRUE(target_for_kind("png", "out.gif", false, &t));
    EXPECT_EQ(t.format, nullptr);
    EXPECT_EQ(std::string(t.one_picture->name), "png");
    ASSERT_TRUE(target_for_kind("png", "f/%03d.x", false, &t));
    EXPECT_EQ(t.kind, OUT_PATTERN);
    EXPECT_FALSE(target_for_kind("mp4", "out.mp4", false, &t));
}

// Every entry of the table is found by its name and, but for pictures, by
// each of its extensions; the lists the help shows name them all.
TEST(Names, TableOfFormats)
{
    std::set<std::string> names;
    for (const FormatEntry &f : export_formats()) {
        EXPECT_TRUE(names.insert(f.name).second) << f.name;
        EXPECT_EQ(format_named(f.name), &f);
        EXPECT_NE(format_names().find(f.name), std::string::npos) << f.name;
        ASSERT_FALSE(f.extensions.empty()) << f.name;
        for (const std::string &e : f.extensions) {
            if (!f.pictures) {
                EXPECT_EQ(target_for_name("x" + e, false).format, &f) << e;
            }
        }
    }
    EXPECT_EQ(format_named("mp4"), nullptr);
    EXPECT_EQ(format_titles(TAKES_LOOP), "GIF, animated PNG and WebP");
    EXPECT_TRUE(is_picture_name("00001.png"));
    EXPECT_TRUE(is_picture_name("123456.png"));
    EXPECT_FALSE(is_picture_name("0001.png"));
    EXPECT_FALSE(is_picture_name("00001.png.bak"));
}

// ---- the output module ------------------------------------------------------

std::string read_file(const std::string &p)
{
    FILE *f = fopen(p.c_str(), "rb");
    // A marker instead of an empty string, so that a missing file and an empty one compare
    // differently.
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
    // Opening for writing empties a file that exists, so a second call replaces the contents.
    FILE *f = fopen(p.c_str(), "wb");
    fwrite(s.data(), 1, s.size(), f);
    fclose(f);
}

TEST(Output, AFileTakesItsNameOnlyWhenComplete)
{
    fb::TempDir dir;
    std::string target = dir.file("a.gif"), file, why;
    Output o;
    // The target does not exist yet, so this succeeds without leave to overwrite. The data goes to
    // output_file_path, a different name until the commit.
    ASSERT_TRUE(output_begin(&o, OUT_FILE, target, false, {}, 0, &file, &why)) << why;
    put_file(output_file_path(o), "new");
    EXPECT_EQ(read_file(target), "<none>") << "nothing under the name before the commit";
    // Someone else makes the target meanwhile: it is not replaced.
    put_file(target, "theirs");
    // Existence is checked again at the commit, as the target appeared after the begin. The failed
    // commit also removes its own file, so only a.gif is left in the folder.
    EXPECT_FALSE(output_commit(&o, 0, &why));
    EXPECT_EQ(read_file(target), "theirs");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.gif"});

    // The same Output can begin again after a failed commit; now overwriting is allowed.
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
    // Three old pictures against one new one: 00002.png and 00003.png would show up as leftovers
    // if the new picture were merely written into the old folder.
    for (const char *n : {"/00001.png", "/00002.png", "/00003.png"})
        put_file(target + n, "old");
    Output o;
    // Here the target exists from the start, so the refusal comes at the begin, before any picture
    // is made.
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
    // The folder now holds 00001.png and notes.txt. One name that is no picture's is enough to
    // refuse it, even with overwriting allowed, and the message names that file.
    EXPECT_FALSE(output_begin(&o, OUT_FOLDER, target, true, {}, 1, &file, &why));
    EXPECT_NE(why.find("notes.txt"), std::string::npos) << why;
}

TEST(Output, DestroyedWithoutACommitLeavesNothingAndTheTargetUntouched)
{
    // Each output is begun, written to and dropped: the folder then holds
    // what it held before (`before`: the target's old content, or nothing).
    const struct {
        OutputKind kind;
        const char *target;
        const char *before;
    } cases[] = {
        {OUT_FILE, "a.flc", "old"},
        {OUT_FILE, "a.flc", nullptr},
        {OUT_FOLDER, "frames", "old"},
        {OUT_PATTERN, "new/%03d.png", nullptr}, // the folder made for it goes too
    };
    for (const auto &c : cases) {
        fb::TempDir dir;
        std::string target = dir.file(c.target), file, why;
        std::string old_file = c.kind == OUT_FOLDER ? target + "/00001.png" : target;
        if (c.kind == OUT_FOLDER)
            mkdir(target.c_str(), 0777);
        if (c.before)
            put_file(old_file, c.before);
        std::vector<std::string> before = dir.names();
        {
            Output o;
            ASSERT_TRUE(output_begin(&o, c.kind, target, true, {}, 2, &file, &why)) << why;
            put_file(c.kind == OUT_FILE ? output_file_path(o) : output_picture_path(o, 1), "new");
            EXPECT_GT(dir.names().size(), before.size()) << c.target << ": the private folder";
        }
        EXPECT_EQ(dir.names(), before) << c.target;
        EXPECT_EQ(read_file(old_file), c.before ? c.before : "<none>") << c.target;
    }
}

TEST(Output, AFolderAnotherRunMadeMeanwhileIsLeftAsThatRunMadeIt)
{
    // Two exports to one new folder at once: the one that finishes second
    // names the cause, also when -y was given (there was nothing to
    // replace when it began).
    for (bool overwrite : {false, true}) {
        // A new directory for each turn, so that the target is absent when the export begins.
        fb::TempDir dir;
        std::string target = dir.file("frames"), file, why;
        Output o;
        ASSERT_TRUE(output_begin(&o, OUT_FOLDER, target, overwrite, {}, 1, &file, &why)) << why;
        put_file(output_picture_path(o, 1), "ours");
        // The other run's folder appears between the begin and the commit, which is the moment
        // under test.
        mkdir(target.c_str(), 0777);
        put_file(target + "/00001.png", "theirs");
        EXPECT_FALSE(output_commit(&o, 1, &why));
        EXPECT_NE(why.find("another run finished first"), std::string::npos) << why;
        // The hint to give -y must be there exactly when it was not given: with overwrite true,
        // the message names the cause alone.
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
    // The link has another name but leads to the same file, so comparing the path strings would
    // not catch it.
    ASSERT_EQ(symlink(in.c_str(), link.c_str()), 0);
    Output o;
    for (const std::string &target : {in, link}) {
        // Overwriting is allowed, so the refusal can come only from the list of inputs, not from
        // the target's existence.
        EXPECT_FALSE(output_begin(&o, OUT_FILE, target, true, {in}, 0, &file, &why)) << target;
        EXPECT_NE(why.find("also an input"), std::string::npos) << why;
    }
    EXPECT_EQ(read_file(in), "animation");
    // The refused begins leave no files of their own behind.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.flc", "link.flc"}));
}

} // namespace
