/*
 * Builds FLIC animations as byte vectors from the inside out: packets are joined into payloads,
 * payloads get a chunk header, chunks a frame header, and `File::bytes` puts the file header in
 * front. Each layer returns a new vector that the next one copies, so an odd inner part can be
 * wrapped in regular outer ones. The picture encoders compare or scan rows, choose between repeat
 * and copy packets, and write those through the same packet functions. The rest keeps temporary
 * files and folders for as long as their objects live.
 */
#include "support/builder.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace fb
{

void put8(Bytes &b, unsigned v)
{
    b.push_back((uint8_t)v);
}

void put16(Bytes &b, unsigned v)
{
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}

void put32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.push_back((uint8_t)(v >> (8 * i)));
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes u16(unsigned v)
{
    Bytes b;
    put16(b, v);
    return b;
}

Bytes u32(uint32_t v)
{
    Bytes b;
    put32(b, v);
    return b;
}

static void set16(Bytes &b, size_t at, unsigned v)
{
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

static void set32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

Bytes Header::bytes() const
{
    // Starts from 128 zero bytes and writes every field at a fixed offset, so the calls do not
    // depend on their order. The two fills cover bytes 42 to 79 and 88 to 127, which leaves 80 to
    // 87 for oframe1 and oframe2.
    Bytes b(128, 0);
    set32(b, 0, (uint32_t)size);
    set16(b, 4, type);
    set16(b, 6, frames);
    set16(b, 8, width);
    set16(b, 10, height);
    set16(b, 12, depth);
    set16(b, 14, flags);
    set32(b, 16, (uint32_t)speed);
    set16(b, 20, (uint16_t)reserved1);
    set32(b, 22, created);
    set32(b, 26, creator);
    set32(b, 30, updated);
    set32(b, 34, updater);
    set16(b, 38, aspect_dx);
    set16(b, 40, aspect_dy);
    memset(&b[42], reserved_fill, 38);
    set32(b, 80, (uint32_t)oframe1);
    set32(b, 84, (uint32_t)oframe2);
    memset(&b[88], reserved_fill, 40);
    return b;
}

Bytes chunk(uint16_t type, const Bytes &payload)
{
    // The declared size includes the 6 header bytes: a payload of 10 bytes gives 16. An odd
    // payload gets no padding byte.
    return chunk_sized((int32_t)(6 + payload.size()), type, payload);
}

Bytes chunk_sized(int32_t size, uint16_t type, const Bytes &payload)
{
    Bytes b;
    put32(b, (uint32_t)size);
    put16(b, type);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes frame(const std::vector<Bytes> &chunks)
{
    Bytes body;
    for (const Bytes &c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    // The chunk count is the number of vectors given, not of chunk headers inside them: one vector
    // that holds two chunks counts as one.
    return frame_raw((int32_t)(16 + body.size()), FRAME_TYPE, (int16_t)chunks.size(), body);
}

Bytes frame_raw(int32_t size, uint16_t type, int16_t chunks, const Bytes &body)
{
    Bytes b;
    put32(b, (uint32_t)size);
    put16(b, type);
    put16(b, (uint16_t)chunks);
    b.insert(b.end(), 8, 0);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes File::bytes() const
{
    // Fills in a copy of the header, so a `File` can be turned into bytes again after its frames
    // change and gets fresh sizes and offsets.
    Header h = head;
    size_t total = 128 + between.size();
    for (const Bytes &f : frames)
        total += f.size();
    if (h.size == 0)
        h.size = (int32_t)total;
    if (h.type == FLC_TYPE && h.oframe1 == 0)
        h.oframe1 = (int32_t)(128 + between.size());
    // Comes after oframe1 is settled, because the second frame is placed from it: with 10 bytes in
    // `between` and a first frame of 40, oframe1 is 138 and oframe2 178. Other types count from
    // 128, which holds while `between` is empty. A value set by hand in the header is replaced.
    if (fill_oframe2 && !frames.empty()) {
        int32_t first = h.type == FLC_TYPE ? h.oframe1 : 128;
        h.oframe2 = first + (int32_t)frames[0].size();
    }
    Bytes out = h.bytes();
    out.insert(out.end(), between.begin(), between.end());
    for (const Bytes &f : frames)
        out.insert(out.end(), f.begin(), f.end());
    return out;
}

Bytes color_payload_ops(int16_t ops, const std::vector<ColorPacket> &packets)
{
    Bytes b;
    put16(b, (uint16_t)ops);
    for (const ColorPacket &p : packets) {
        put8(b, p.skip);
        put8(b, p.count);
        b.insert(b.end(), p.rgb.begin(), p.rgb.end());
    }
    return b;
}

Bytes color_payload(const std::vector<ColorPacket> &packets)
{
    return color_payload_ops((int16_t)packets.size(), packets);
}

Bytes color_full(const Bytes &rgb768)
{
    return color_payload({{0, 0, rgb768}});
}

Bytes mark_chunk(uint8_t index, int n)
{
    Bytes rgb;
    // One grey triple per entry, its value cut to a byte: index 5 gives 20, while index 64 gives
    // 256, which wraps to 0. An `n` of 256 is stored as count 0, matching the 256 triples added
    // here.
    for (int i = 0; i < n; i++)
        rgb.insert(rgb.end(), 3, (uint8_t)(index * 4));
    return chunk(COLOR_256, color_payload({{index, (uint8_t)n, rgb}}));
}

Bytes br_rep(int n, uint8_t value)
{
    return {(uint8_t)n, value};
}

Bytes br_copy(const Bytes &pixels)
{
    // The negated length has to fit a signed byte, so a packet takes at most 128 pixels: 5 pixels
    // give 0xFB, 128 give 0x80.
    Bytes b{(uint8_t)(-(int)pixels.size())};
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

Bytes br_row(std::initializer_list<Bytes> packets, uint8_t count_byte)
{
    Bytes b{count_byte};
    for (const Bytes &p : packets)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

Bytes fli_copy(uint8_t skip, const Bytes &pixels)
{
    // The signs are the reverse of BYTE_RUN's: a positive size copies and a negative one repeats.
    // That limits a copy to 127 pixels and a repeat to 128.
    Bytes b{skip, (uint8_t)pixels.size()};
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

Bytes fli_rep(uint8_t skip, int n, uint8_t value)
{
    return {skip, (uint8_t)(-n), value};
}

Bytes fli_line(std::initializer_list<Bytes> packets)
{
    Bytes b{(uint8_t)packets.size()};
    for (const Bytes &p : packets)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

Bytes delta_fli(uint16_t first_line, int16_t lines, const std::vector<Bytes> &line_bytes)
{
    Bytes b;
    put16(b, first_line);
    put16(b, (uint16_t)lines);
    for (const Bytes &l : line_bytes)
        b.insert(b.end(), l.begin(), l.end());
    return b;
}

Bytes flc_skip_rows(int rows)
{
    // 1 to 16384 rows give words with both top bits set, from 0xFFFF down to 0xC000. 16385 would
    // give 0xBFFF, whose top bits are those of a last-pixel word.
    return u16((uint16_t)(-rows));
}

Bytes flc_last_pixel(uint8_t value)
{
    return u16(0x8000u | value);
}

Bytes flc_copy(uint8_t skip, const Bytes &pixels)
{
    Bytes b{skip, (uint8_t)(pixels.size() / 2)};
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

Bytes flc_rep(uint8_t skip, int n, uint8_t a, uint8_t b)
{
    return {skip, (uint8_t)(-n), a, b};
}

Bytes flc_line(std::initializer_list<Bytes> packets)
{
    Bytes b = u16((unsigned)packets.size());
    for (const Bytes &p : packets)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

Bytes delta_flc(int16_t lp_count, const std::vector<Bytes> &line_bytes)
{
    Bytes b = u16((uint16_t)lp_count);
    for (const Bytes &l : line_bytes)
        b.insert(b.end(), l.begin(), l.end());
    return b;
}

// Length of the run of equal values that starts at `row[x]`, at most `max`.
static int same_run(const uint8_t *row, int x, int w, int max)
{
    // The pixel at `x` counts itself, so the result is at least 1. Callers that only ask whether a
    // run of three starts here pass 3 as `max` to stop early.
    int n = 1;
    while (x + n < w && n < max && row[x + n] == row[x])
        n++;
    return n;
}

Bytes encode_byte_run(const Bytes &img, int w, int h)
{
    Bytes out;
    for (int y = 0; y < h; y++) {
        const uint8_t *row = &img[(size_t)y * w];
        // Remembers the count byte's place as an index, because appending packets can move the
        // vector's storage.
        size_t count_at = out.size();
        out.push_back(0);
        unsigned packets = 0;
        int x = 0;
        while (x < w) {
            // 127 is the largest repeat a positive signed byte holds, so a row of 320 equal pixels
            // becomes runs of 127, 127 and 66.
            int run = same_run(row, x, w, 127);
            if (run >= 3) {
                Bytes p = br_rep(run, row[x]);
                out.insert(out.end(), p.begin(), p.end());
                x += run;
            } else {
                // Literal pixels up to the next run of three or 128 pixels.
                int n = 0;
                while (x + n < w && n < 128 && same_run(row, x + n, w, 3) < 3)
                    n++;
                if (n == 0)
                    n = 1;
                Bytes p = br_copy(Bytes(row + x, row + x + n));
                out.insert(out.end(), p.begin(), p.end());
                x += n;
            }
            packets++;
        }
        out[count_at] = (uint8_t)packets;
    }
    return out;
}

// Changed spans of one row: [start, end) pairs, small gaps merged.
static std::vector<std::pair<int, int>> changed_spans(const uint8_t *p, const uint8_t *c, int w,
                                                      int merge_gap)
{
    std::vector<std::pair<int, int>> spans;
    int x = 0;
    while (x < w) {
        if (p[x] == c[x]) {
            x++;
            continue;
        }
        int start = x, end = x + 1;
        int probe = end;
        // `end` moves only past pixels that differ while `probe` looks ahead over equal ones, so a
        // gap of up to `merge_gap` is bridged only if a change follows it. With a gap of 3,
        // changes at columns 5 and 9 make one span [5, 10), but changes at 5 and 10 make two.
        while (probe < w) {
            if (p[probe] != c[probe]) {
                end = probe + 1;
                probe++;
            } else if (probe - end < merge_gap) {
                probe++;
            } else {
                break;
            }
        }
        spans.push_back({start, end});
        x = end;
    }
    return spans;
}

Bytes encode_delta_fli(const Bytes &prev, const Bytes &cur, int w, int h)
{
    int first = -1, last = -1;
    for (int y = 0; y < h; y++)
        if (memcmp(&prev[(size_t)y * w], &cur[(size_t)y * w], w) != 0) {
            if (first < 0)
                first = y;
            last = y;
        }
    Bytes out;
    if (first < 0) {
        put16(out, 0);
        put16(out, 0);
        return out;
    }
    put16(out, (unsigned)first);
    // The lines form one unbroken range, so unchanged rows inside it still need an entry: if rows
    // 3 and 5 differ, this writes 3 and 3, and row 4 becomes a single packet count of 0.
    put16(out, (unsigned)(last - first + 1));
    for (int y = first; y <= last; y++) {
        const uint8_t *p = &prev[(size_t)y * w], *c = &cur[(size_t)y * w];
        Bytes line;
        unsigned ops = 0;
        int x = 0;
        for (auto [start, end] : changed_spans(p, c, w, 3)) {
            int skip = start - x;
            // A skip byte reaches 255, so wider gaps are crossed in steps: 600 takes two empty
            // copies and leaves 90 for the next real packet.
            while (skip > 255) {
                line.push_back(255);
                line.push_back(0); // copy of 0 pixels: only moves the column
                ops++;
                skip -= 255;
            }
            x = start;
            while (x < end) {
                int run = same_run(c, x, end, 128);
                Bytes pk;
                if (run >= 3) {
                    pk = fli_rep((uint8_t)skip, run, c[x]);
                    x += run;
                } else {
                    int n = 0;
                    while (x + n < end && n < 127 && same_run(c, x + n, end, 3) < 3)
                        n++;
                    if (n == 0)
                        n = 1;
                    pk = fli_copy((uint8_t)skip, Bytes(c + x, c + x + n));
                    x += n;
                }
                line.insert(line.end(), pk.begin(), pk.end());
                ops++;
                // Only the first packet of a span carries the skip; the following ones start where
                // the last one stopped.
                skip = 0;
            }
        }
        // The packet count is a single byte. If it were cut, a reader would take the rest of this
        // line for the next one.
        if (ops > 255)
            throw std::runtime_error("encode_delta_fli: more than 255 packets in a line");
        out.push_back((uint8_t)ops);
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

Bytes encode_delta_flc(const Bytes &prev, const Bytes &cur, int w, int h)
{
    const int pairs = w / 2;
    const bool odd = (w & 1) != 0;
    Bytes out;
    put16(out, 0); // line count, filled in at the end
    unsigned lines = 0;
    int pending_skip = 0;
    for (int y = 0; y < h; y++) {
        const uint8_t *p = &prev[(size_t)y * w], *c = &cur[(size_t)y * w];
        if (memcmp(p, c, w) == 0) {
            // Unchanged rows are held back until a changed one follows, so those at the bottom of
            // the picture add nothing to the payload.
            pending_skip++;
            continue;
        }
        while (pending_skip > 0) {
            int n = pending_skip > 16384 ? 16384 : pending_skip;
            Bytes s = flc_skip_rows(n);
            out.insert(out.end(), s.begin(), s.end());
            pending_skip -= n;
        }
        // Packets move whole pairs, so the last column of an odd width gets its own word, ahead of
        // the packet count. If it is the row's only change, that count is 0 and the row still
        // counts as a line.
        if (odd && p[w - 1] != c[w - 1]) {
            Bytes l = flc_last_pixel(c[w - 1]);
            out.insert(out.end(), l.begin(), l.end());
        }
        // Pairs that differ, as spans of pair indices.
        Bytes changed_prev, changed_cur;
        // Marks each pair 0 or 1 against an all-zero row, which lets `changed_spans` work in pair
        // indices. A change in either pixel marks the pair.
        for (int k = 0; k < pairs; k++) {
            bool diff = p[2 * k] != c[2 * k] || p[2 * k + 1] != c[2 * k + 1];
            changed_prev.push_back(0);
            changed_cur.push_back(diff ? 1 : 0);
        }
        Bytes line;
        unsigned ops = 0;
        int xk = 0; // column in pairs
        auto same_pairs = [&](int k, int end) {
            int n = 1;
            while (k + n < end && n < 128 && c[2 * (k + n)] == c[2 * k] &&
                   c[2 * (k + n) + 1] == c[2 * k + 1])
                n++;
            return n;
        };
        for (auto [start, end] : changed_spans(changed_prev.data(), changed_cur.data(), pairs, 2)) {
            int skip = 2 * (start - xk);
            // The skip is in columns and always even here, so 254 is the largest step: a gap of
            // 200 pairs is 400 columns, one step of 254 and 146 left.
            while (skip > 254) {
                line.push_back(254);
                line.push_back(0); // copy of 0 pairs: only moves the column
                ops++;
                skip -= 254;
            }
            int k = start;
            while (k < end) {
                int run = same_pairs(k, end);
                Bytes pk;
                // Two equal pairs already pay off: a repeat packet takes 4 bytes, a copy of the
                // same two pairs 6.
                if (run >= 2) {
                    pk = flc_rep((uint8_t)skip, run, c[2 * k], c[2 * k + 1]);
                    k += run;
                } else {
                    int n = 0;
                    while (k + n < end && n < 127 && same_pairs(k + n, end) < 2)
                        n++;
                    if (n == 0)
                        n = 1;
                    pk = flc_copy((uint8_t)skip, Bytes(c + 2 * k, c + 2 * (k + n)));
                    k += n;
                }
                line.insert(line.end(), pk.begin(), pk.end());
                ops++;
                skip = 0;
            }
            xk = end;
        }
        put16(out, ops);
        out.insert(out.end(), line.begin(), line.end());
        lines++;
    }
    out[0] = (uint8_t)lines;
    out[1] = (uint8_t)(lines >> 8);
    return out;
}

static std::string temp_template(const char *stem)
{
    // mkstemp and mkdtemp replace the six X's in place, so callers hand them a writable string.
    return (std::filesystem::temp_directory_path() / (std::string(stem) + "XXXXXX")).string();
}

static void write_all(int fd, const Bytes &contents)
{
    // One write may take only part of the data, so the loop goes on from `done`.
    size_t done = 0;
    while (done < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n <= 0)
            throw std::runtime_error("write failed");
        done += (size_t)n;
    }
}

TempFile::TempFile(const Bytes &contents)
{
    std::string t = temp_template("flictest");
    int fd = mkstemp(&t[0]);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    path_ = t;
    write_all(fd, contents);
    ::close(fd);
}

TempFile::~TempFile()
{
    ::unlink(path_.c_str());
}

TempCwd::TempCwd()
{
    std::string t = temp_template("flicdir");
    if (!mkdtemp(&t[0]))
        throw std::runtime_error("mkdtemp failed");
    dir_ = t;
    // Read before the change, since the destructor goes back to it. The current directory belongs
    // to the whole process, so nested objects must be destroyed in reverse order.
    old_ = std::filesystem::current_path().string();
    std::filesystem::current_path(dir_);
}

TempCwd::~TempCwd()
{
    // Leaves the folder before removing it. The error_code forms keep a failed cleanup from
    // throwing out of the destructor.
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(dir_, ec);
}

static void write_file(const std::string &path, const Bytes &contents)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write test file");
    if (!contents.empty())
        fwrite(contents.data(), 1, contents.size(), f);
    fclose(f);
}

void TempCwd::write(const char *name, const Bytes &contents) const
{
    write_file(dir_ + "/" + name, contents);
}

TempDir::TempDir()
{
    std::string t = temp_template("flicdir");
    if (!mkdtemp(&t[0]))
        throw std::runtime_error("mkdtemp failed");
    path_ = t;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const char *name) const
{
    return path_ + "/" + name;
}

void TempDir::write(const char *name, const Bytes &contents) const
{
    write_file(file(name), contents);
}

std::vector<std::string> TempDir::names() const
{
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(path_))
        out.push_back(e.path().filename().string());
    // The directory iterator promises no order; sorting makes the list comparable.
    std::sort(out.begin(), out.end());
    return out;
}

Bytes Rng::bytes(size_t n)
{
    Bytes out(n);
    for (uint8_t &b : out)
        b = (uint8_t)next();
    return out;
}

Exact::Exact(const Bytes &b) : Exact(b, b.size()) {}

// `prefix` must not exceed `b.size()`. For 0 the copy is skipped, since an empty vector's data()
// may be null.
Exact::Exact(const Bytes &b, size_t prefix) : p_(new uint8_t[prefix]), n_(prefix)
{
    if (prefix)
        memcpy(p_, b.data(), prefix);
}

Exact::~Exact()
{
    delete[] p_;
}

void watchdog(unsigned seconds)
{
    // A process has one alarm: a later call replaces it, and 0 cancels it.
    alarm(seconds);
}

} // namespace fb
