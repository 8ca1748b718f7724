// GIF frames as gif_compress writes them, read back with giflib's decoder:
// the pixels, the region, the local palette and the graphic control, and
// the LZW stream's own ending, for pictures that take the encoder's
// different ways (long strings, short ones, tables that fill and start
// over, one column). And the frames gif_frame_from makes: shown over the
// picture before, each gives the new picture.
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <gtest/gtest.h>

#include "tools/core/gif.h"
#include "tools/core/regions.h"

namespace
{

struct Memory {
    const std::vector<uint8_t> *bytes;
    size_t at = 0;
};

int from_memory(GifFileType *gif, GifByteType *data, int size)
{
    Memory *m = (Memory *)gif->UserData;
    size_t left = m->bytes->size() - m->at;
    size_t n = (size_t)size < left ? (size_t)size : left;
    memcpy(data, m->bytes->data() + m->at, n);
    m->at += n;
    return (int)n;
}

// The frame's blocks in a file of their own: a screen that holds the
// region, a grey global palette, then the blocks and the trailer.
std::vector<uint8_t> file_of(const GifFrame &f)
{
    std::vector<uint8_t> file;
    uint8_t grey[768];
    for (int i = 0; i < 768; i++)
        grey[i] = (uint8_t)(i / 3);
    gif_start(f.x + f.width, f.y + f.height, grey, 1, &file);
    file.insert(file.end(), f.blocks.begin(), f.blocks.end());
    gif_end(&file);
    return file;
}

// Reads the LZW codes of the frame's one image the way a decoder does
// (widths from 9 bits up, growing as its table fills) and says whether the
// data ends with the end code, read at the width a decoder expects, with
// nothing after it but the padding of its last byte.
bool ends_with_end_code(const GifFrame &f, std::string *why)
{
    size_t at = 8 + 10 + (f.local_palette ? 768 : 0);
    if (f.blocks.size() <= at || f.blocks[at] != 8) {
        *why = "no minimum code size of 8";
        return false;
    }
    at++;
    std::vector<uint8_t> data;
    while (at < f.blocks.size() && f.blocks[at] != 0) {
        size_t n = f.blocks[at];
        data.insert(data.end(), f.blocks.begin() + (long)at + 1,
                    f.blocks.begin() + (long)(at + 1 + n));
        at += 1 + n;
    }
    if (at + 1 != f.blocks.size()) {
        *why = "the sub-blocks do not end with the empty block at the end of the frame";
        return false;
    }
    size_t bit = 0, total = data.size() * 8;
    int width = 9;
    uint32_t next = 258;
    bool first = true;
    while (bit + (size_t)width <= total) {
        uint32_t code = 0;
        for (int k = 0; k < width; k++, bit++)
            code |= (uint32_t)(data[bit / 8] >> (bit % 8) & 1) << k;
        if (code == 256) {
            width = 9;
            next = 258;
            first = true;
            continue;
        }
        if (code == 257) {
            if ((total - bit) >= 8) {
                *why = "data after the end code";
                return false;
            }
            return true;
        }
        if (code > next || (first && code > 255)) {
            *why = "code " + std::to_string(code) + " not known yet";
            return false;
        }
        if (!first && next < 4096 && ++next == 1u << width && width < 12)
            width++;
        first = false;
    }
    *why = "no end code";
    return false;
}

struct Picture {
    const char *what;
    int width, height;
    std::vector<uint8_t> pixels;
};

std::vector<Picture> pictures()
{
    std::mt19937 random(7);
    auto make = [&](const char *what, int w, int h, auto index) {
        Picture p = {what, w, h, std::vector<uint8_t>((size_t)w * h)};
        for (size_t i = 0; i < p.pixels.size(); i++)
            p.pixels[i] = index(i);
        return p;
    };
    return {
        make("one pixel", 1, 1, [](size_t) { return 200; }),
        make("one colour: ever longer strings", 640, 400, [](size_t) { return 17; }),
        // Short strings: the table fills every few thousand pixels, and the
        // picture is large enough to be done in two halves.
        make("noise", 700, 500, [&](size_t) { return (uint8_t)random(); }),
        // Long strings that still fill the table over and over.
        make("four colours at random", 1024, 1024, [&](size_t) { return (uint8_t)(random() & 3); }),
        make("dithered gradient", 1920, 64,
             [](size_t i) { return (uint8_t)((i % 1920) / 8 + (i / 1920 + i) % 2); }),
        make("one column", 1, 5000, [](size_t i) { return (uint8_t)(i / 7 % 5); }),
        // One colour over 1 + 2 + ... + m pixels makes m codes and m - 1
        // new strings: the last of these is followed by the end code as 9-bit
        // codes run out (m = 255, the next free code 512), and just before and
        // after.
        make("one colour in 254 codes", 1, 254 * 255 / 2, [](size_t) { return 3; }),
        make("one colour in 255 codes", 1, 255 * 256 / 2, [](size_t) { return 3; }),
        make("one colour in 256 codes", 1, 256 * 257 / 2, [](size_t) { return 3; }),
    };
}

TEST(GifCompress, DecodesToItsPixels)
{
    for (const Picture &p : pictures()) {
        GifFrame f;
        f.x = 3;
        f.y = 260; // above 255: both bytes of the position count
        f.width = p.width;
        f.height = p.height;
        f.pixels = p.pixels;
        std::string why;
        ASSERT_TRUE(gif_compress(&f, &why)) << p.what << ": " << why;
        EXPECT_TRUE(ends_with_end_code(f, &why)) << p.what << ": " << why;

        std::vector<uint8_t> file = file_of(f);
        Memory m = {&file};
        int err = 0;
        GifFileType *g = DGifOpen(&m, from_memory, &err);
        ASSERT_NE(g, nullptr) << p.what;
        ASSERT_EQ(DGifSlurp(g), GIF_OK) << p.what << ": " << GifErrorString(g->Error);
        ASSERT_EQ(g->ImageCount, 1) << p.what;
        const GifImageDesc &d = g->SavedImages[0].ImageDesc;
        EXPECT_EQ(d.Left, 3) << p.what;
        EXPECT_EQ(d.Top, 260) << p.what;
        ASSERT_EQ(d.Width, p.width) << p.what;
        ASSERT_EQ(d.Height, p.height) << p.what;
        EXPECT_EQ(memcmp(g->SavedImages[0].RasterBits, p.pixels.data(), p.pixels.size()), 0)
            << p.what;
        DGifCloseFile(g, &err);
    }
}

TEST(GifCompress, DescriptorAndControl)
{
    // A local palette, a transparent index cleared after showing; and one
    // with neither, from pixels in place.
    uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
    for (bool local : {true, false}) {
        GifFrame f;
        f.width = 3;
        f.height = 2;
        f.centiseconds = 300;
        f.transparent = local ? 9 : -1;
        f.restore = local;
        f.local_palette = local;
        for (int i = 0; i < 768; i++)
            f.rgb[i] = (uint8_t)(255 - i % 256);
        if (local)
            f.pixels.assign(pixels, pixels + 6);
        else
            f.view = pixels;
        std::string why;
        ASSERT_TRUE(gif_compress(&f, &why)) << why;

        std::vector<uint8_t> file = file_of(f);
        Memory m = {&file};
        int err = 0;
        GifFileType *g = DGifOpen(&m, from_memory, &err);
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(DGifSlurp(g), GIF_OK);
        ASSERT_EQ(g->ImageCount, 1);
        const SavedImage &im = g->SavedImages[0];
        EXPECT_EQ(memcmp(im.RasterBits, pixels, 6), 0) << local;
        ASSERT_EQ(im.ImageDesc.ColorMap != nullptr, local);
        if (local) {
            ASSERT_EQ(im.ImageDesc.ColorMap->ColorCount, 256);
            const GifColorType &c = im.ImageDesc.ColorMap->Colors[10];
            EXPECT_EQ(c.Red, f.rgb[30]);
            EXPECT_EQ(c.Green, f.rgb[31]);
            EXPECT_EQ(c.Blue, f.rgb[32]);
        }
        GraphicsControlBlock gcb;
        ASSERT_EQ(DGifSavedExtensionToGCB(g, 0, &gcb), GIF_OK);
        EXPECT_EQ(gcb.DelayTime, 300);
        EXPECT_EQ(gcb.TransparentColor, local ? 9 : NO_TRANSPARENT_COLOR);
        EXPECT_EQ(gcb.DisposalMode, local ? DISPOSE_BACKGROUND : DISPOSE_DO_NOT);
        DGifCloseFile(g, &err);
    }
}

// ---- frames of changes ---------------------------------------------------------

struct ChangeCase {
    const char *what;
    // Changes the picture (its indices and palette) from the one before
    // (and that one, if it must).
    void (*change)(ExportPicture *before, ExportPicture *p, int w, int h);
    bool holes; // the frame has a transparent index
};

// What a player shows once the frame is drawn over `before`: the colours.
std::vector<uint32_t> shown(const ExportPicture &before, const GifFrame &f, int w,
                            const uint8_t global[768])
{
    std::vector<uint32_t> rgb(before.pixels.size());
    for (size_t i = 0; i < rgb.size(); i++) {
        const uint8_t *c = before.rgb + 3 * before.pixels[i];
        rgb[i] = (uint32_t)c[0] << 16 | c[1] << 8 | c[2];
    }
    const uint8_t *palette = f.local_palette ? f.rgb : global;
    const uint8_t *px = f.view ? f.view : f.pixels.data();
    for (int y = 0; y < f.height; y++)
        for (int x = 0; x < f.width; x++) {
            uint8_t index = px[(size_t)y * f.width + x];
            if (index == f.transparent)
                continue;
            const uint8_t *c = palette + 3 * index;
            rgb[(size_t)(f.y + y) * w + f.x + x] = (uint32_t)c[0] << 16 | c[1] << 8 | c[2];
        }
    return rgb;
}

// Changes every pixel but the first of each row after the first, to every
// index but 255, index 0 only at `at` in the second row (where the change
// starts one pixel in).
void all_but_255(ExportPicture *before, ExportPicture *p, int w, int h, int at)
{
    for (int i = 0, k = 0; i < w * h; i++) {
        if (i % w == 0 && i > 0)
            continue;
        p->pixels[i] = i == w + at ? 0 : (uint8_t)(1 + k++ % 254);
        before->pixels[i] = (uint8_t)(p->pixels[i] ^ 1);
    }
}

TEST(GifFrames, ShowTheNewPicture)
{
    const int w = 32, h = 16;
    const ChangeCase cases[] = {
        {"nothing changed", [](ExportPicture *, ExportPicture *, int, int) {}, true},
        {"one pixel",
         [](ExportPicture *, ExportPicture *p, int w, int) { p->pixels[5 * w + 7] ^= 1; }, false},
        {"a block, every pixel of it",
         [](ExportPicture *, ExportPicture *p, int w, int) {
             for (int y = 3; y < 6; y++)
                 for (int x = 10; x < 14; x++)
                     p->pixels[y * w + x] ^= 0x80;
         },
         false},
        {"whole rows, every pixel of them",
         [](ExportPicture *, ExportPicture *p, int w, int) {
             for (int i = 4 * w; i < 9 * w; i++)
                 p->pixels[i] ^= 0x40;
         },
         false},
        {"a diagonal: holes around it",
         [](ExportPicture *, ExportPicture *p, int w, int h) {
             for (int y = 0; y < h; y++)
                 p->pixels[y * w + y] ^= 0x20;
         },
         true},
        // Every index but 255 among the changes, index 0 at one place only:
        // the transparent one must be 255.
        {"an index used once, eight pixels in",
         [](ExportPicture *before, ExportPicture *p, int w, int h) {
             all_but_255(before, p, w, h, 8);
         },
         true},
        {"an index used once, at the end of a row",
         [](ExportPicture *before, ExportPicture *p, int w, int h) {
             all_but_255(before, p, w, h, w - 1);
         },
         true},
        {"a new palette: the same colours under other indices are no change",
         [](ExportPicture *, ExportPicture *p, int w, int h) {
             // Index i now shows what 255 - i did; the pixels follow, but
             // for every other one of a row, which keep their indices and so
             // change colour.
             uint8_t old[768];
             memcpy(old, p->rgb, 768);
             for (int i = 0; i < 256; i++)
                 memcpy(p->rgb + 3 * i, old + 3 * (255 - i), 3);
             for (int i = 0; i < w * h; i++)
                 if (i / w != 6 || i % 2 == 1)
                     p->pixels[i] = (uint8_t)(255 - p->pixels[i]);
         },
         true},
    };
    ExportPicture before;
    before.pixels.resize((size_t)w * h);
    for (int i = 0; i < w * h; i++)
        before.pixels[i] = (uint8_t)(i * 7 % 253);
    for (int i = 0; i < 768; i++)
        before.rgb[i] = (uint8_t)(i * 5);
    const uint8_t *global = before.rgb;

    // The first frame: the whole picture, no holes.
    std::shared_ptr<GifFrame> first = gif_frame_from(nullptr, before, w, h, global, 10, -1);
    ExportPicture black = before;
    memset(black.rgb, 0, 768);
    EXPECT_EQ(first->transparent, -1);
    EXPECT_EQ(shown(black, *first, w, global), shown(before, *first, w, global));

    for (const ChangeCase &c : cases) {
        ExportPicture was = before, after = before;
        c.change(&was, &after, w, h);
        std::shared_ptr<GifFrame> f = gif_frame_from(&was, after, w, h, global, 10, -1);
        EXPECT_EQ(f->transparent >= 0, c.holes) << c.what;
        if (strncmp(c.what, "an index used once", 18) == 0) {
            EXPECT_EQ(f->transparent, 255) << c.what;
        }
        GifFrame none; // the new picture shown over nothing, for its colours
        none.width = w;
        none.height = h;
        none.pixels = after.pixels;
        none.local_palette = true;
        memcpy(none.rgb, after.rgb, 768);
        EXPECT_EQ(shown(was, *f, w, global), shown(was, none, w, global)) << c.what;
        std::string why;
        EXPECT_TRUE(gif_compress(f.get(), &why)) << c.what << ": " << why;
    }
}

} // namespace
