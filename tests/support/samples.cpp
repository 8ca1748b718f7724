#include "support/samples.h"

namespace samples
{

namespace
{

// Lays out a file chunk by chunk and notes where each field lands.
class Layout
{
  public:
    Layout(const std::string &name, const fb::Header &head, const Bytes &between = {})
        : head_(head), between_(between)
    {
        s_.name = name;
    }
    void chunk(uint16_t type, const Bytes &payload) { body_.push_back(fb::chunk(type, payload)); }
    void end_frame()
    {
        frames_.push_back(body_);
        body_.clear();
    }
    // With `oframe2`, the header gives the second frame's offset.
    Sample done(bool oframe2)
    {
        fb::File file;
        file.head = head_;
        file.between = between_;
        file.fill_oframe2 = oframe2;
        for (const auto &f : frames_)
            file.frames.push_back(fb::frame(f));
        s_.bytes = file.bytes();

        add(0, 4, "file size");
        add(6, 2, "frames");
        add(8, 2, "width");
        add(10, 2, "height");
        add(16, 4, "speed");
        add(80, 4, "oframe1");
        add(84, 4, "oframe2");
        size_t at = 128 + between_.size();
        for (size_t i = 0; i < frames_.size(); i++) {
            std::string fr = "frame " + std::to_string(i + 1);
            s_.frames.push_back(at);
            add(at, 4, fr + " size");
            add(at + 6, 2, fr + " chunks");
            size_t c = at + 16;
            for (size_t k = 0; k < frames_[i].size(); k++) {
                const Bytes &ch = frames_[i][k];
                std::string cn = fr + " chunk " + std::to_string(k + 1);
                add(c, 4, cn + " size");
                s_.chunk_types.push_back(c + 4);
                payload_fields(c + 6, ch, cn);
                c += ch.size();
            }
            at = c;
        }
        return s_;
    }

  private:
    void add(size_t at, int width, const std::string &what)
    {
        s_.fields.push_back({at, width, what});
    }

    // The counts at the start of a payload, as its type lays them out.
    void payload_fields(size_t p, const Bytes &ch, const std::string &cn)
    {
        uint16_t type = (uint16_t)(ch[4] | ch[5] << 8);
        size_t n = ch.size() - 6;
        auto word = [&](size_t off) { return (unsigned)(ch[6 + off] | ch[7 + off] << 8); };
        switch (type) {
        case COLOR_256:
        case COLOR_64:
            add(p, 2, cn + " colour ops");
            if (n >= 4) {
                add(p + 2, 1, cn + " colour skip");
                add(p + 3, 1, cn + " colour count");
            }
            break;
        case BYTE_RUN:
            if (n >= 2) {
                add(p, 1, cn + " first row count");
                add(p + 1, 1, cn + " first psize");
            }
            break;
        case DELTA_FLI:
            add(p, 2, cn + " first line");
            add(p + 2, 2, cn + " lines");
            if (n >= 5)
                add(p + 4, 1, cn + " first opcount");
            if (n >= 7 && ch[6 + 4] > 0)
                add(p + 6, 1, cn + " first psize");
            break;
        case DELTA_FLC:
            add(p, 2, cn + " lp_count");
            if (n >= 4) {
                unsigned w = word(2);
                add(p + 2, 2, cn + " first line word");
                if ((w & 0xC000) == 0 && w > 0 && n >= 6)
                    add(p + 5, 1, cn + " first psize");
                else if (n >= 6)
                    add(p + 4, 2, cn + " second line word");
            }
            break;
        default:
            break;
        }
    }

    fb::Header head_;
    Bytes between_;
    std::vector<std::vector<Bytes>> frames_;
    std::vector<Bytes> body_;
    Sample s_;
};

} // namespace

// A picture of w x h: background `bg` with a w/3 square of colour `fg`
// whose top-left corner is at (x, y), and a diagonal line of colour 1.
Bytes picture(int w, int h, int x, int y, uint8_t bg, uint8_t fg)
{
    Bytes img((size_t)w * h, bg);
    int side = w / 3;
    for (int r = y; r < y + side && r < h; r++)
        for (int c = x; c < x + side && c < w; c++)
            img[(size_t)r * w + c] = fg;
    for (int i = 0; i < w && i < h; i++)
        img[(size_t)i * w + i] = 1;
    return img;
}

// `n` palette entries from `first`, each component a function of the index.
Bytes palette(int n, int first, int scale)
{
    Bytes rgb;
    for (int i = first; i < first + n; i++) {
        rgb.push_back((uint8_t)(i * scale));
        rgb.push_back((uint8_t)(255 - i * scale));
        rgb.push_back((uint8_t)(i * 7));
    }
    return rgb;
}

// FLI, 32 x 20, four frames and the ring frame: a 64-level palette and
// BYTE_RUN, a DELTA_FLI, BLACK with a partial palette change, LITERAL, and a
// ring frame that brings back the first picture and palette.
Sample fli_small()
{
    const int w = 32, h = 20;
    fb::Header hd;
    hd.type = FLI_TYPE;
    hd.frames = 4;
    hd.width = w;
    hd.height = h;
    hd.speed = 5;
    Layout l("fli", hd);
    Bytes p1 = picture(w, h, 2, 3, 4, 9), p2 = picture(w, h, 6, 5, 4, 9);
    Bytes black((size_t)w * h, 0), p4 = picture(w, h, 12, 1, 7, 3);
    Bytes pal = fb::color_payload({{0, 16, palette(16, 0, 3)}});
    l.chunk(COLOR_64, pal);
    l.chunk(BYTE_RUN, fb::encode_byte_run(p1, w, h));
    l.end_frame();
    l.chunk(DELTA_FLI, fb::encode_delta_fli(p1, p2, w, h));
    l.end_frame();
    l.chunk(COLOR_64, fb::color_payload({{2, 2, palette(2, 2, 5)}, {3, 1, palette(1, 7, 5)}}));
    l.chunk(BLACK, {});
    l.end_frame();
    l.chunk(LITERAL, p4);
    l.end_frame();
    l.chunk(COLOR_64, pal);
    l.chunk(DELTA_FLI, fb::encode_delta_fli(p4, p1, w, h));
    l.end_frame();
    return l.done(false);
}

// FLC, 33 x 21 (odd width, so DELTA_FLC uses last-pixel words), with bytes
// between the header and the first frame, a thumbnail chunk, a DELTA_FLI
// chunk, a chunk of odd size, LITERAL and BLACK, oframe2 given, and a ring
// frame back to the first picture.
Sample flc_small()
{
    const int w = 33, h = 21;
    fb::Header hd;
    hd.type = FLC_TYPE;
    hd.frames = 5;
    hd.width = w;
    hd.height = h;
    hd.speed = 40;
    Layout l("flc", hd, fb::chunk(0x1234, Bytes(10, 0x55)));
    Bytes p1 = picture(w, h, 1, 1, 5, 8), p2 = picture(w, h, 4, 9, 5, 8);
    p2[(size_t)3 * w + w - 1] = 11; // a change in the last column
    Bytes p3 = picture(w, h, 9, 9, 5, 8), p4 = picture(w, h, 20, 2, 6, 2);
    Bytes black((size_t)w * h, 0);
    Bytes pal = fb::color_payload({{0, 12, palette(12, 0, 20)}});
    l.chunk(PSTAMP, Bytes(9, 0x77));
    l.chunk(COLOR_256, pal);
    l.chunk(BYTE_RUN, fb::encode_byte_run(p1, w, h));
    l.end_frame();
    l.chunk(DELTA_FLC, fb::encode_delta_flc(p1, p2, w, h));
    l.end_frame();
    Bytes odd = fb::encode_delta_fli(p2, p3, w, h);
    if (odd.size() % 2 == 0)
        odd.push_back(0); // an odd chunk size; the padding byte is never read
    l.chunk(DELTA_FLI, odd);
    l.end_frame();
    l.chunk(LITERAL, p4);
    l.end_frame();
    l.chunk(BLACK, {});
    l.chunk(COLOR_256, fb::color_payload({{250, 10, palette(10, 250, 1)}}));
    l.end_frame();
    l.chunk(COLOR_256, pal);
    l.chunk(DELTA_FLC, fb::encode_delta_flc(black, p1, w, h));
    l.end_frame();
    return l.done(true);
}

// FLC, 400 x 240: larger than the screen, so the player centres it at
// negative offsets. Two frames and the ring frame; oframe2 left to compute.
Sample flc_large()
{
    const int w = 400, h = 240;
    fb::Header hd;
    hd.type = FLC_TYPE;
    hd.frames = 2;
    hd.width = w;
    hd.height = h;
    hd.speed = 20;
    Layout l("flc-large", hd);
    Bytes p1 = picture(w, h, 30, 20, 2, 3), p2 = picture(w, h, 200, 90, 2, 3);
    l.chunk(COLOR_256, fb::color_payload({{0, 4, palette(4, 0, 60)}}));
    l.chunk(BYTE_RUN, fb::encode_byte_run(p1, w, h));
    l.end_frame();
    l.chunk(DELTA_FLC, fb::encode_delta_flc(p1, p2, w, h));
    l.end_frame();
    l.chunk(DELTA_FLC, fb::encode_delta_flc(p2, p1, w, h));
    l.end_frame();
    return l.done(false);
}

// FLI with one frame, whose ring frame draws it again.
Sample fli_one_frame()
{
    const int w = 17, h = 9;
    fb::Header hd;
    hd.type = FLI_TYPE;
    hd.frames = 1;
    hd.width = w;
    hd.height = h;
    hd.speed = 1;
    Layout l("fli-one", hd);
    l.chunk(COLOR_256, fb::color_payload({{0, 0, palette(256, 0, 1)}}));
    l.chunk(BYTE_RUN, fb::encode_byte_run(picture(w, h, 3, 3, 0, 5), w, h));
    l.end_frame();
    l.chunk(BYTE_RUN, fb::encode_byte_run(picture(w, h, 3, 3, 0, 5), w, h));
    l.end_frame();
    return l.done(false);
}

// FLC with three frames and no ring frame: it loops through its first frame.
Sample flc_no_ring()
{
    const int w = 24, h = 16;
    fb::Header hd;
    hd.type = FLC_TYPE;
    hd.frames = 3;
    hd.width = w;
    hd.height = h;
    hd.speed = 10;
    Layout l("flc-no-ring", hd);
    Bytes p1 = picture(w, h, 0, 0, 3, 4), p2 = picture(w, h, 8, 4, 3, 4);
    Bytes p3 = picture(w, h, 16, 8, 3, 4);
    l.chunk(BYTE_RUN, fb::encode_byte_run(p1, w, h));
    l.end_frame();
    l.chunk(DELTA_FLC, fb::encode_delta_flc(p1, p2, w, h));
    l.end_frame();
    l.chunk(DELTA_FLC, fb::encode_delta_flc(p2, p3, w, h));
    l.end_frame();
    Sample s = l.done(true);
    s.ring = false;
    return s;
}

std::vector<Sample> all()
{
    return {fli_small(), flc_small(), flc_large(), fli_one_frame(), flc_no_ring()};
}

} // namespace samples
