// The export's frame loop into memory (MemorySink, export_to_memory): the
// same GIF and APNG bytes as `flic export` writes to a file for the same
// options (APNG with its planning pass read through a second decoder), and
// the frame range refused as the tool refuses it.
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/builder.h"
#include "support/samples.h"
#include "tools/core/apng.h"
#include "tools/core/export_frames.h"
#include "tools/core/exporter.h"
#include "tools/core/formats.h"
#include "tools/core/messages.h"

namespace
{

fb::Bytes read_all(const std::string &path)
{
    fb::Bytes b;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return b;
    int c;
    while ((c = getc(f)) != EOF)
        b.push_back((uint8_t)c);
    fclose(f);
    return b;
}

struct Case {
    const char *what;
    uint32_t first, last;
    bool ring;
    unsigned scale;
    uint32_t loop;
    bool small;
};

// Exports `bytes` into memory; false and why when it fails.
bool to_memory(const ExportSettings &s, const fb::Bytes &bytes, std::vector<uint8_t> *out,
               std::string *why)
{
    flic_decoder *d = nullptr, *again = nullptr;
    int err = 0;
    if (flic_decoder_open_memory(&d, bytes.data(), bytes.size(), nullptr, &err) != FLIC_OK ||
        flic_decoder_open_memory(&again, bytes.data(), bytes.size(), nullptr, &err) != FLIC_OK) {
        flic_decoder_close(d);
        *why = "did not open";
        return false;
    }
    std::unique_ptr<ExportFormat> format = s.target.format->make(s);
    bool ok = export_to_memory(s, d, again, format.get(), s.target.format->title, out, why);
    flic_decoder_close(d);
    flic_decoder_close(again);
    return ok;
}

TEST(ExportToMemory, GivesTheBytesTheExportWritesToAFile)
{
    const Case cases[] = {
        {"every frame", 0, UINT32_MAX, false, 1, 0, false},
        {"the ring frame, played twice", 0, UINT32_MAX, true, 1, 2, false},
        {"frames 2 to 3, scaled by 3", 1, 2, false, 3, 1, false},
        {"smaller", 0, UINT32_MAX, true, 2, 0, true},
    };
    for (const char *out : {"out.gif", "out.apng"})
        for (const samples::Sample &sample : {samples::flc_small(), samples::fli_small()})
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(out) + " of " + sample.name + ": " + c.what);
                fb::TempDir dir;
                dir.write("in.flc", sample.bytes);
                ExportSettings s;
                s.input = dir.file("in.flc");
                s.dest = dir.file(out);
                s.target = target_for_name(s.dest, false);
                ASSERT_NE(s.target.format, nullptr);
                s.first = c.first;
                s.last = c.last;
                s.ring = c.ring;
                s.scale.factor = c.scale;
                s.loop = c.loop;
                s.small = c.small;
                s.threads = 2;
                ExportStats stats;
                Verbosity was = verbosity;
                verbosity = QUIET;
                ASSERT_EQ(export_run(s, &stats), EXIT_OK);
                verbosity = was;
                fb::Bytes want = read_all(s.dest);
                ASSERT_GT(want.size(), 100u);
                std::vector<uint8_t> got;
                std::string why;
                ASSERT_TRUE(to_memory(s, sample.bytes, &got, &why)) << why;
                EXPECT_EQ(got, want);
            }
}

// A file cut right after its last frame's header: that frame shows
// nothing new and is left out, so the APNG's frame count, written at its
// start, is put right at the end, in memory as in the file.
TEST(ExportToMemory, PutsTheCountRightWhenAFrameIsLeftOut)
{
    samples::Sample sample = samples::flc_no_ring(); // three frames
    ASSERT_EQ(sample.frames.size(), 3u);
    fb::Bytes cut(sample.bytes.begin(), sample.bytes.begin() + sample.frames[2] + 16);
    fb::TempDir dir;
    dir.write("cut.flc", cut);
    ExportSettings s;
    s.input = dir.file("cut.flc");
    s.dest = dir.file("out.apng");
    s.target = target_for_name(s.dest, false);
    ExportStats stats;
    std::vector<std::string> said;
    message_capture = &said;
    export_run(s, &stats); // the damage gives status 1; the file is written
    message_capture = nullptr;
    ASSERT_FALSE(said.empty()); // the damage, and the frame left out
    fb::Bytes want = read_all(s.dest);
    ASSERT_GT(want.size(), (size_t)APNG_ACTL_OFFSET + 12);
    std::vector<uint8_t> got;
    std::string why;
    ASSERT_TRUE(to_memory(s, cut, &got, &why)) << why;
    EXPECT_EQ(got, want);
    const uint8_t *frames = &got[APNG_ACTL_OFFSET + 8]; // after the chunk's length and type
    EXPECT_EQ((frames[0] << 24 | frames[1] << 16 | frames[2] << 8 | frames[3]), 2);
}

TEST(ExportToMemory, RefusesFramesTheAnimationDoesNotHave)
{
    samples::Sample sample = samples::flc_no_ring(); // three frames
    ExportSettings s;
    s.dest = "out.gif";
    s.target = target_for_name(s.dest, false);
    s.first = 1;
    s.last = 3;
    std::vector<uint8_t> got;
    std::string why;
    EXPECT_FALSE(to_memory(s, sample.bytes, &got, &why));
    EXPECT_EQ(why, "has 3 frames, so no frame 4");
    EXPECT_TRUE(got.empty());
}

} // namespace
