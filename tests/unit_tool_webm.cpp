// The WebM writer's track for codecs other than the tool's VP9: the codec
// ID and private data it is given, and AV1's configuration record made from
// a frame's sequence header.
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/core/webm.h"

namespace
{

// Bits written first bit first, as AV1's headers are.
struct BitWriter {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    void put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; i--, at++) {
            if (at % 8 == 0)
                bytes.push_back(0);
            if (v >> i & 1)
                bytes.back() |= (uint8_t)(0x80 >> (at % 8));
        }
    }
};

// What a sequence header says that the record carries, and how it is said.
struct Sequence {
    const char *what;
    uint32_t profile, level, tier;
    bool reduced, timing, decoder_model, display_delay;
    uint32_t points;
    bool high, twelve, mono, srgb;
    uint32_t sx, sy, position;
    uint8_t want1, want2; // the record's bytes 1 and 2
};

// A sequence header OBU (with its size) from `s`; every flag that does not
// change what follows is set, so that a field read one bit off shows.
std::vector<uint8_t> sequence_obu(const Sequence &s)
{
    BitWriter b;
    b.put(s.profile, 3);
    b.put(0, 1); // still picture
    b.put(s.reduced, 1);
    if (s.reduced) {
        b.put(s.level, 5);
    } else {
        b.put(s.timing, 1);
        if (s.timing) {
            b.put(1001, 32);
            b.put(60000, 32);
            b.put(1, 1);       // equal picture interval
            b.put(0b00101, 5); // uvlc: 2 zeros, 1, then 2 bits
            b.put(s.decoder_model, 1);
            if (s.decoder_model) {
                b.put(9, 5); // buffer delay of 10 bits
                b.put(12345, 32);
                b.put(0x3FF, 10);
            }
        }
        b.put(s.display_delay, 1);
        b.put(s.points - 1, 5);
        for (uint32_t i = 0; i < s.points; i++) {
            b.put(0xFFF, 12);
            uint32_t level = i == 0 ? s.level : 3;
            b.put(level, 5);
            if (level > 7)
                b.put(i == 0 ? s.tier : 0, 1);
            if (s.decoder_model) {
                b.put(1, 1);
                b.put(0x3FF, 10);
                b.put(0x3FF, 10);
                b.put(1, 1);
            }
            if (s.display_delay) {
                b.put(1, 1);
                b.put(0xF, 4);
            }
        }
    }
    b.put(10, 4); // 11 bits of width
    b.put(9, 4);  // 10 bits of height
    b.put(1279, 11);
    b.put(719, 10);
    if (!s.reduced) {
        b.put(1, 1); // frame id numbers
        b.put(0xF, 4);
        b.put(0x7, 3);
    }
    b.put(0b111, 3);
    if (!s.reduced) {
        b.put(0b1111, 4);
        b.put(1, 1); // order hint
        b.put(0b11, 2);
        b.put(0, 1); // screen content tools not chosen per frame...
        b.put(1, 1); // ...but forced on
        b.put(0, 1); // integer mv not chosen...
        b.put(1, 1); // ...but forced
        b.put(0b111, 3);
    }
    b.put(0b111, 3);
    b.put(s.high, 1);
    if (s.profile == 2 && s.high)
        b.put(s.twelve, 1);
    if (s.profile != 1)
        b.put(s.mono, 1);
    b.put(1, 1); // colour description
    if (s.srgb) {
        b.put(1, 8);
        b.put(13, 8);
        b.put(0, 8);
    } else {
        b.put(6, 8);
        b.put(6, 8);
        b.put(6, 8);
    }
    if (s.mono) {
        b.put(1, 1);
    } else if (!s.srgb) {
        b.put(1, 1); // range
        if (s.profile == 2 && s.twelve) {
            b.put(s.sx, 1);
            if (s.sx)
                b.put(s.sy, 1);
        }
        if (s.sx && s.sy)
            b.put(s.position, 2);
    }
    b.put(1, 1); // separate uv delta q
    b.put(1, 1); // trailing bit
    std::vector<uint8_t> obu = {(uint8_t)(1 << 3 | 2), (uint8_t)b.bytes.size()};
    obu.insert(obu.end(), b.bytes.begin(), b.bytes.end());
    return obu;
}

TEST(WebmAv1Config, TheRecordSaysWhatTheSequenceHeaderSays)
{
    const Sequence cases[] = {
        {"reduced still picture header", 0, 5, 0, true, false, false, false, 1, false, false, false,
         false, 1, 1, 0, 0x05, 0x0C},
        {"timing, decoder model, display delay, two operating points, tier 1", 0, 12, 1, false,
         true, true, true, 2, false, false, false, false, 1, 1, 2, 0x0C, 0x8E},
        {"no timing info, chroma sample position 1", 0, 8, 0, false, false, false, false, 1, false,
         false, false, false, 1, 1, 1, 0x08, 0x0D},
        {"profile 1: 4:4:4, no monochrome flag", 1, 9, 0, false, false, false, false, 1, true,
         false, false, false, 0, 0, 0, 0x29, 0x40},
        {"profile 2, 12 bits, 4:2:2", 2, 13, 1, false, false, false, true, 1, true, true, false,
         false, 1, 0, 0, 0x4D, 0xE8},
        {"monochrome", 0, 4, 0, false, true, false, false, 1, false, false, true, false, 1, 1, 0,
         0x04, 0x1C},
        {"sRGB with the identity matrix: 4:4:4 without its flags", 1, 8, 0, false, false, false,
         false, 1, false, false, false, true, 0, 0, 0, 0x28, 0x00},
    };
    for (const Sequence &s : cases) {
        std::vector<uint8_t> obu = sequence_obu(s);
        // A temporal unit as encoders give it: a temporal delimiter (with an
        // extension byte here), the sequence header, a frame.
        std::vector<uint8_t> frame = {0x12 | 4, 0x00, 0x00};
        frame.insert(frame.end(), obu.begin(), obu.end());
        frame.insert(frame.end(), {0x32, 3, 1, 2, 3});
        std::vector<uint8_t> got;
        ASSERT_TRUE(webm_av1_config(frame.data(), frame.size(), &got)) << s.what;
        std::vector<uint8_t> want = {0x81, s.want1, s.want2, 0};
        want.insert(want.end(), obu.begin(), obu.end());
        EXPECT_EQ(got, want) << s.what;
    }
}

TEST(WebmAv1Config, FramesWithoutAReadableSequenceHeader)
{
    Sequence s = {"",    0,     8,     0,     false, true, true, true, 1,
                  false, false, false, false, 1,     1,    0,    0,    0};
    std::vector<uint8_t> whole = sequence_obu(s);
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + 6);
    cut[1] = 4; // its size says what is left: the header stops short
    std::vector<uint8_t> too_long = whole;
    too_long[1] = (uint8_t)(whole.size()); // past the frame's end
    std::vector<uint8_t> profile3 = whole;
    profile3[2] = (uint8_t)((profile3[2] & 0x1F) | 0x60);
    const struct {
        const char *what;
        std::vector<uint8_t> frame;
    } cases[] = {
        {"no sequence header: a delta frame", {0x12, 0x00, 0x32, 2, 7, 7}},
        {"nothing", {}},
        {"a header cut short", cut},
        {"an OBU larger than the frame", too_long},
        {"a size that never ends", {0x0A, 0x80, 0x80}},
        {"profile 3, which AV1 does not have", profile3},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> got;
        EXPECT_FALSE(webm_av1_config(c.frame.data(), c.frame.size(), &got)) << c.what;
    }
}

TEST(WebmAv1Delimiters, OnlyTheLeadingTemporalDelimitersGo)
{
    const struct {
        const char *what;
        std::vector<uint8_t> frame;
        size_t want;
    } cases[] = {
        {"one, then a frame", {0x12, 0x00, 0x32, 1, 9}, 2},
        {"two, one with an extension byte", {0x12, 0x00, 0x16, 0x08, 0x00, 0x32, 1, 9}, 5},
        {"none: a sequence header first", {0x0A, 1, 0, 0x12, 0x00}, 0},
        {"one with a payload is not one", {0x12, 0x01, 0x00, 0x32, 1, 9}, 0},
        {"cut short", {0x12}, 0},
        {"all there is", {0x12, 0x00}, 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(webm_av1_delimiters(c.frame.data(), c.frame.size()), c.want) << c.what;
}

bool holds(const std::vector<uint8_t> &file, const std::vector<uint8_t> &part)
{
    return std::search(file.begin(), file.end(), part.begin(), part.end()) != file.end();
}

TEST(WebmTrack, CodecAndPrivateDataAsGiven)
{
    WebmVideo v;
    v.width = 64;
    v.height = 48;
    std::vector<uint8_t> plain, av1;
    const uint8_t frame[] = {1, 2, 3};
    WebmMux *m = webm_start(v);
    webm_add(m, frame, sizeof frame, 0, true);
    webm_finish(m, 40, &plain);
    webm_free(m);

    v.codec = "V_AV1";
    v.codec_private = {0x81, 0x08, 0x0C, 0x00, 0xAB, 0xCD};
    m = webm_start(v);
    webm_add(m, frame, sizeof frame, 0, true);
    webm_finish(m, 40, &av1);
    webm_free(m);

    // CodecID (0x86) and CodecPrivate (0x63A2) with their sizes.
    const std::vector<uint8_t> vp9_id = {0x86, 0x85, 'V', '_', 'V', 'P', '9'};
    const std::vector<uint8_t> av1_id = {0x86, 0x85, 'V', '_', 'A', 'V', '1'};
    const std::vector<uint8_t> priv = {0x63, 0xA2, 0x86, 0x81, 0x08, 0x0C, 0x00, 0xAB, 0xCD};
    EXPECT_TRUE(holds(plain, vp9_id));
    EXPECT_FALSE(holds(plain, {0x63, 0xA2}));
    EXPECT_TRUE(holds(av1, av1_id));
    EXPECT_TRUE(holds(av1, priv));
    // Everything else of the file only moves by the private data's element.
    EXPECT_EQ(av1.size(), plain.size() + priv.size());
}

} // namespace
