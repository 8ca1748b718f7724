// libflic 2.1: an animation read where it lies inside a larger input (a
// byte range, the walk that ends quietly where the frame chain ends, the
// variant given for an unknown type word, a chain without a file header),
// and the extent the walk reports.
#include <string.h>

#include <gtest/gtest.h>

#include "support/builder.h"
#include <libflic.h>

using fb::Bytes;

namespace
{

// Three frames (a palette, then black pictures) and a ring frame, 8 x 4.
Bytes small_flc(uint16_t type = FLC_TYPE)
{
    fb::File f;
    f.head.type = type;
    f.head.width = 8;
    f.head.height = 4;
    // The header counts three frames while four follow, so the reader takes the fourth as the ring
    // frame: the tests expect frames_found 3, has_ring 1 and a chain of 4.
    f.head.frames = 3;
    f.head.speed = 40;
    // Only the first frame carries a palette, so decoding a single frame is enough to check that
    // colours were read from the right place.
    f.frames = {fb::frame({fb::mark_chunk(1, 4), fb::chunk(BLACK, {})}),
                fb::frame({fb::chunk(BLACK, {})}), fb::frame({fb::chunk(BLACK, {})}),
                fb::frame({fb::chunk(BLACK, {})})};
    return f.bytes();
}

flic_source source(uint64_t offset, uint32_t flags, uint16_t type = 0)
{
    // Zeroing leaves width, height and delay_ms at 0; a test that reads a chain without a header
    // has to set them itself.
    flic_source s = {};
    s.struct_size = sizeof s;
    s.offset = offset;
    s.flags = flags;
    s.type = type;
    return s;
}

// Owns one decoder and closes it at the end of the scope, also when an ASSERT leaves the test
// early. A copy would close the same decoder twice, so it is handed around by pointer, and each
// open gets an Opened of its own because a second open would overwrite d.
struct Opened {
    flic_decoder *d = nullptr;
    int result = 0;
    ~Opened() { flic_decoder_close(d); }
    bool noted(int kind) const
    {
        for (size_t i = 0; i < flic_decoder_note_count(d); i++)
            if (flic_decoder_note(d, i)->kind == kind)
                return true;
        return false;
    }
    flic_span span() const
    {
        flic_span s = {};
        s.struct_size = sizeof s;
        // EXPECT, because ASSERT cannot be used in a function that returns a value; after a
        // failure the caller goes on with whatever s holds.
        EXPECT_EQ(flic_decoder_span(d, &s), FLIC_OK);
        return s;
    }
};

void open_at(Opened *o, const Bytes &data, const flic_source &s)
{
    // The result is kept and not checked here, since several tests expect the open to be refused.
    o->result = flic_decoder_open_memory_at(&o->d, data.data(), data.size(), &s, nullptr, nullptr);
}

const Bytes junk = {0x13, 0x57, 0x9b, 0xdf, 0x24, 0x68, 0xac, 0xe0, 0x11, 0x22, 0x33,
                    0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0x01};

} // namespace

TEST(Source, ARangeEndsWhereTheChainEndsWithoutNotingWhatFollows)
{
    Bytes anim = small_flc();
    // The second animation is there to be missed: a walk that searched on past the junk would
    // report more than three frames and a longer chain.
    Bytes data = fb::cat({junk, anim, junk, anim});
    Opened o;
    open_at(&o, data, source(junk.size(), FLIC_SOURCE_CHAIN_END));
    ASSERT_EQ(o.result, FLIC_OK);
    const flic_info *i = flic_decoder_info(o.d);
    EXPECT_EQ(i->frames_found, 3u);
    EXPECT_EQ(i->has_ring, 1);
    // The input size is that of the range the walk found, not of the whole buffer.
    EXPECT_EQ(i->input_size, anim.size());
    EXPECT_FALSE(flic_decoder_damaged(o.d));
    EXPECT_FALSE(o.noted(FLIC_NOTE_EXTRA_DATA));
    EXPECT_FALSE(o.noted(FLIC_NOTE_SIZE_FIELD));
    flic_span s = o.span();
    EXPECT_EQ(s.offset, junk.size());
    EXPECT_EQ(s.length, anim.size());
    EXPECT_EQ(s.chain, 4u);
    EXPECT_EQ(s.type_word, FLC_TYPE);
    EXPECT_EQ(s.type_given, 0);

    // The same range read the 2.0 way notes the bytes after the animation.
    Opened whole;
    // Without the flag the range runs to the end of the data, so the same trailing bytes now count
    // as extra.
    open_at(&whole, data, source(junk.size(), 0));
    ASSERT_EQ(whole.result, FLIC_OK);
    EXPECT_TRUE(whole.noted(FLIC_NOTE_EXTRA_DATA));
}

TEST(Source, EveryInputReadsTheRangeAlike)
{
    Bytes anim = small_flc();
    Bytes data = fb::cat({junk, anim, junk});
    fb::TempFile file(data);
    flic_source s = source(junk.size(), FLIC_SOURCE_CHAIN_END);
    // A read position over the bytes, shared by the two callbacks through the user pointer. The
    // decoders are declared after it and after io, so they are closed before either goes away.
    struct Mem {
        const Bytes *b;
        uint64_t pos;
    } m = {&data, 0};
    flic_io io = {sizeof io,
                  [](void *u, void *buf, size_t n) -> int64_t {
                      Mem *m = (Mem *)u;
                      // The seek below accepts any offset, so the position may lie past the end;
                      // the test keeps the unsigned subtraction from wrapping and gives 0 bytes
                      // there.
                      size_t k = m->pos < m->b->size() ? m->b->size() - m->pos : 0;
                      k = k < n ? k : n;
                      memcpy(buf, m->b->data() + m->pos, k);
                      m->pos += k;
                      return (int64_t)k;
                  },
                  [](void *u, uint64_t off) {
                      ((Mem *)u)->pos = off;
                      return 0;
                  },
                  &m};
    Opened a, b, c;
    open_at(&a, data, s);
    b.result = flic_decoder_open_path_at(&b.d, file.path(), &s, nullptr, nullptr);
    c.result = flic_decoder_open_io_at(&c.d, &io, &s, nullptr, nullptr);
    // Memory, path and callbacks must agree on the extent and on the first frame's palette. Entry
    // 0 stays black because the mark chunk starts at entry 1.
    for (Opened *o : {&a, &b, &c}) {
        ASSERT_EQ(o->result, FLIC_OK);
        EXPECT_EQ(o->span().length, anim.size());
        uint8_t pal[768];
        ASSERT_EQ(flic_decoder_next(o->d, nullptr, pal, nullptr), FLIC_OK);
        EXPECT_EQ(pal[3 * 1], 4); // the mark chunk's entries 1 to 4
        EXPECT_EQ(pal[0], 0);
        EXPECT_FALSE(flic_decoder_damaged(o->d));
    }
    // The range starts at a nonzero offset, and callbacks without a seek are refused for it at the
    // open.
    io.seek = nullptr;
    Opened noseek;
    EXPECT_EQ(flic_decoder_open_io_at(&noseek.d, &io, &s, nullptr, nullptr), FLIC_ERR_ARG);
}

TEST(Source, ARangeCutShortIsDamage)
{
    Bytes anim = small_flc();
    Bytes data = fb::cat({junk, anim});
    // The cut falls inside the ring frame, the last of the chain. Bytes that are no frame end the
    // walk quietly, but a frame whose data runs out is noted; the open still succeeds and the span
    // reaches to the end of the data.
    data.resize(data.size() - 5);
    Opened o;
    open_at(&o, data, source(junk.size(), FLIC_SOURCE_CHAIN_END));
    ASSERT_EQ(o.result, FLIC_OK);
    EXPECT_TRUE(o.noted(FLIC_NOTE_FRAME_CUT));
    EXPECT_EQ(o.span().length, anim.size() - 5);
}

TEST(Source, AnUnknownTypeWordIsReadAsTheVariantGiven)
{
    Bytes anim = small_flc();
    // The type word is little-endian at bytes 4 and 5, so 0x34, 0x12 reads as 0x1234.
    anim[4] = 0x34;
    anim[5] = 0x12;
    Opened refused;
    open_at(&refused, anim, source(0, FLIC_SOURCE_CHAIN_END));
    EXPECT_EQ(refused.result, FLIC_ERR_NOT_FLIC);
    Opened o;
    // The decoder then reports the given variant as its type, while the span keeps the word found
    // in the file and says that the type was given.
    open_at(&o, anim, source(0, FLIC_SOURCE_CHAIN_END, FLIC_TYPE_FLI));
    ASSERT_EQ(o.result, FLIC_OK);
    EXPECT_EQ(flic_decoder_info(o.d)->type, FLIC_TYPE_FLI);
    flic_span s = o.span();
    EXPECT_EQ(s.type_word, 0x1234);
    EXPECT_EQ(s.type_given, 1);
    EXPECT_EQ(s.chain, 4u);
}

TEST(Source, AChainWithoutAHeaderTakesThePictureGiven)
{
    Bytes anim = small_flc();
    // Drops the 128-byte file header, leaving the frames alone.
    Bytes frames(anim.begin() + 128, anim.end());
    Bytes data = fb::cat({junk, frames, junk});
    flic_source s = source(junk.size(), FLIC_SOURCE_CHAIN_END | FLIC_SOURCE_HEADERLESS);
    Opened nosize;
    // Nothing in the data tells the picture's size, so a record with width and height still 0 is
    // refused.
    open_at(&nosize, data, s);
    EXPECT_EQ(nosize.result, FLIC_ERR_ARG);
    s.width = 8;
    s.height = 4;
    s.delay_ms = 50;
    Opened o;
    open_at(&o, data, s);
    ASSERT_EQ(o.result, FLIC_OK);
    const flic_info *i = flic_decoder_info(o.d);
    EXPECT_EQ(i->width, 8);
    EXPECT_EQ(i->frames_found, 4u); // no header counts them: the ring frame is one more
    EXPECT_EQ(i->delay_ms, 50u);
    flic_span sp = o.span();
    EXPECT_EQ(sp.headerless, 1);
    EXPECT_EQ(sp.length, frames.size());
    // The header is not needed for decoding either: the first frame comes out with the given size.
    EXPECT_EQ(flic_decoder_next(o.d, nullptr, nullptr, nullptr), FLIC_OK);
}

TEST(Source, RecordsThatCannotBeAreRefused)
{
    Bytes anim = small_flc();
    flic_source s = source(0, 0);
    Opened a, b, c;
    // One byte short of the struct is enough for a refusal.
    s.struct_size = sizeof s - 1;
    open_at(&a, anim, s);
    EXPECT_EQ(a.result, FLIC_ERR_ARG);
    // A flags value of 8 is refused, not ignored.
    s = source(0, 8);
    open_at(&b, anim, s);
    EXPECT_EQ(b.result, FLIC_ERR_ARG);
    // The variant given must itself be a known one; 0x1234 is accepted only as the word in the
    // file, as in the test above.
    s = source(0, 0, 0x1234);
    open_at(&c, anim, s);
    EXPECT_EQ(c.result, FLIC_ERR_ARG);
    Opened past;
    // This record is well formed and merely points 10 bytes past the data, hence a different error
    // from the three before.
    open_at(&past, anim, source(anim.size() + 10, 0));
    EXPECT_EQ(past.result, FLIC_ERR_NOT_FLIC);
}
