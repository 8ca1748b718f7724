// flic: look inside FLIC animations, turn them into pictures, make new
// ones from pictures, write the built-in demo, and time the reader.
//
// Exit status: 0 on success, 1 when a file is missing, unreadable or
// damaged (or cannot be written), 2 on a usage error.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <CLI/CLI.hpp>

#include "flic/readflic.h"
#include "flic/writeflic.h"
#include "platform/headless.h"
#include "tools/demo.h"
#include "tools/images.h"
#include "tools/play.h"
#include "tools/walk.h"

namespace
{

enum { EXIT_OK = 0, EXIT_BAD = 1, EXIT_USAGE = 2 };

// Standard output is flushed first so that text already printed comes before the message when both
// go to one place. The result is EXIT_BAD in every case, which lets a command end with "return
// complain(...)".
int complain(const std::string &file, const std::string &message)
{
    std::cout.flush();
    std::cerr << "flic: " << file << ": " << message << "\n";
    return EXIT_BAD;
}

// Returns nothing, since a warning by itself does not change the exit status.
void warn(const std::string &file, const std::string &message)
{
    std::cout.flush();
    std::cerr << "flic: " << file << ": warning: " << message << "\n";
}

// Only the end of s is lowered, so suffix has to be given in lower case: "A.GIF" matches ".gif". A
// name shorter than the suffix is turned away first, as the subtraction below would wrap around.
bool ends_with(const std::string &s, const char *suffix)
{
    size_t n = strlen(suffix);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (tolower((unsigned char)s[s.size() - n + i]) != suffix[i])
            return false;
    return true;
}

// One progress line on standard error, rewritten in place, shown only
// when standard error is a terminal and the work takes a moment.
struct Progress {
    bool on = isatty(2);
    bool shown = false;
    std::string what;
    // last begins equal to start, so once the first 300 ms are over the 100 ms spacing cannot hold
    // back the first line.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), last = start;
    explicit Progress(std::string w) : what(std::move(w)) {}
    void update(long done, long total)
    {
        if (!on)
            return;
        auto now = std::chrono::steady_clock::now();
        // Silent for the first 300 ms, then at least 100 ms between lines. Calls at 50, 310, 350
        // and 420 ms print at 310 and 420 only.
        if (now - start < std::chrono::milliseconds(300) ||
            now - last < std::chrono::milliseconds(100))
            return;
        last = now;
        fprintf(stderr, "\rflic: %s %ld of %ld", what.c_str(), done, total);
        fflush(stderr);
        shown = true;
    }
    // Goes back to the start of the line and erases it, so that the next message does not land on
    // leftover text. It clears shown, so the destructor does nothing after an explicit call.
    void end()
    {
        if (shown)
            fprintf(stderr, "\r\033[K");
        shown = false;
    }
    ~Progress() { end(); }
};

// ---- the file in memory -------------------------------------------------

// The whole file, mapped (or read, for what cannot be mapped).
struct FileBytes {
    // data points either into the mapping or into copy; map is set only in the first case, and
    // only then is there something to unmap. Pass it by pointer, because a copied object would
    // unmap the same pages a second time.
    const uint8_t *data = nullptr;
    uint64_t size = 0;
    void *map = nullptr;
    std::vector<uint8_t> copy;
    ~FileBytes()
    {
        if (map)
            munmap(map, size);
    }
};

bool load(const std::string &path, FileBytes *fb, std::string *err)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        *err = strerror(errno);
        return false;
    }
    struct stat st;
    // Only a regular file with a size above zero is mapped, as mmap refuses a length of zero.
    // Pipes, empty files and failed mappings fall through to the read loop.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        void *m = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (m != MAP_FAILED) {
            fb->map = m;
            fb->data = (const uint8_t *)m;
            fb->size = (uint64_t)st.st_size;
            // The mapping stays valid after the descriptor is closed.
            close(fd);
            return true;
        }
    }
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // The error text is taken before close, which may change errno.
        if (n < 0) {
            *err = strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        fb->copy.insert(fb->copy.end(), buf, buf + n);
    }
    close(fd);
    // Set only after the loop, because each insert may move the vector's storage. An empty file
    // ends here with size 0 and still counts as loaded.
    fb->data = fb->copy.data();
    fb->size = fb->copy.size();
    return true;
}

// Opens the file through the reader (for its checks and error texts),
// then walks it. Prints the error and returns false when it is no FLIC.
bool examine(const std::string &path, FileBytes *fb, Walk *w, bool keep_chunks)
{
    Flic flic;
    ErrCode err = flic_open(&flic, path.c_str());
    if (err < 0) {
        complain(path, flic_err_string(err));
        return false;
    }
    // The reader was needed only for its verdict. The commands that decode open the file again,
    // from the first frame.
    flic_close(&flic);
    std::string why;
    if (!load(path, fb, &why)) {
        complain(path, why);
        return false;
    }
    // The walk starts from a header, so a shorter file must not reach it.
    if (fb->size < FLIC_HEAD_SIZE) { // changed since the reader looked
        complain(path, flic_err_string(ERR_NOT_FLIC));
        return false;
    }
    walk_flic(fb->data, fb->size, keep_chunks, w);
    return true;
}

// Problems come before notes, and both are printed as warnings. The exit status is not decided
// here: cmd_info takes it from w.problems.
void print_notes(const std::string &path, const Walk &w)
{
    for (auto &p : w.problems)
        warn(path, p);
    for (auto &n : w.notes)
        warn(path, n);
    if (w.more_notes)
        warn(path, "and " + std::to_string(w.more_notes) + " more notes like these");
}

// Checks that the frames to decode lie whole in the file, for export and
// bench: the reader would otherwise stop with an error, or decode what a
// cut frame holds as if it were all there.
bool decodable(const std::string &path, const Walk &w, bool ring)
{
    int frames = w.head.frames;
    if (w.head.width == 0 || w.head.height == 0) {
        complain(path, "the pictures are " + std::to_string(w.head.width) + " x " +
                           std::to_string(w.head.height) + ", nothing to decode");
        return false;
    }
    // A header costs nothing to write, a picture of its size does: beyond
    // 64 M pixels (8192 x 8192) no real animation goes.
    const unsigned long max_pixels = 64ul << 20;
    // Checking the sides first keeps the product at 32767 x 32767 = 1073676289 or less, which fits
    // even a 32-bit unsigned long. 8192 x 8192 is exactly the limit and passes; 8192 x 8193 is
    // refused.
    if (w.head.width > 32767 || w.head.height > 32767 ||
        (unsigned long)w.head.width * w.head.height > max_pixels) {
        complain(path, "pictures of " + std::to_string(w.head.width) + " x " +
                           std::to_string(w.head.height) +
                           " are larger than this tool decodes (32767 a side, 64 M pixels)");
        return false;
    }
    if (frames == 0) {
        complain(path, "the file holds no frames");
        return false;
    }
    // A missing ring frame matters only when the caller asked for it. The first problem the walk
    // recorded becomes the message, with a general text in case it recorded none.
    if (w.complete_frames < frames || (ring && !w.ring)) {
        complain(path, w.problems.empty() ? "damaged file" : w.problems.front());
        return false;
    }
    return true;
}

// A screen of the animation's own size for the reader to draw on.
struct Canvas {
    // screen.pixels points into this vector, so it must not be resized, nor the Canvas copied,
    // while the reader draws on it.
    std::vector<Pixel> pixels;
    Screen screen;
    explicit Canvas(const FlicHead &h) : pixels((size_t)h.width * h.height, 0)
    {
        screen.pixels = pixels.data();
        // The casts keep the value because decodable has already refused sides above 32767; run it
        // before building a Canvas.
        screen.width = (Short)h.width;
        screen.height = (Short)h.height;
        screen.old_mode = 0;
        screen.is_open = 1;
    }
};

// The palette a reader's display shows, widened from six bits to eight.
void dac_rgb(uint8_t rgb[768])
{
    const Uchar *dac = headless_dac();
    // The top two bits are repeated at the bottom so that the full range is reached: 63 becomes
    // 252 | 3 = 255, 32 becomes 128 | 2 = 130, and 0 stays 0. A plain shift would stop white at
    // 252.
    for (int i = 0; i < 768; i++)
        rgb[i] = (uint8_t)((dac[i] << 2) | (dac[i] >> 4));
}

// The in-memory PC at power-on, without the DAC log that tests read: a
// long decode would only make it grow.
void fresh_headless()
{
    headless_reset();
    headless_set_dac_logging(false);
}

// Frames count from 1, and the ring frame comes right after the last one: with 160 frames, index
// 161 is the ring frame.
std::string label_frame(int index, int frames)
{
    return index > frames ? "ring frame" : "frame " + std::to_string(index);
}

std::string variant_name(unsigned type)
{
    return type == FLI_TYPE ? "FLI" : "FLC";
}

// FLI counts in 1/70 s, FLC in milliseconds. A FLI speed of 5 gives 5000 / 70 = 71, rounded down.
// The product is taken unsigned because a damaged header can hold a speed large enough to overflow
// a signed one.
long delay_ms(const FlicHead &h)
{
    return h.type == FLI_TYPE ? (long)(Long)((Ulong)h.speed * 1000u) / 70 : h.speed;
}

// ---- info ---------------------------------------------------------------

std::string json_string(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char b[8];
            snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

// chunk_name gives an empty string for a type it has no name for, and the number is shown instead.
// The JSON output carries both number and name, so it does not need this.
std::string chunk_label(unsigned type)
{
    const char *n = chunk_name(type);
    return *n ? n : "type " + std::to_string(type);
}

// Everything shown comes from the walk, without decoding a picture. The frames flag also tells the
// walk to keep the chunk lists, which are printed only then. Problems make the exit status
// EXIT_BAD in both output forms; notes alone leave it at EXIT_OK.
int cmd_info(const std::string &path, bool frames, bool json)
{
    FileBytes fb;
    Walk w;
    if (!examine(path, &fb, &w, frames))
        return EXIT_BAD;
    const FlicHead &h = w.head;
    bool fli = h.type == FLI_TYPE;

    if (json) {
        std::string o = "{";
        o += "\"file\": " + json_string(path);
        o += ", \"variant\": \"" + variant_name(h.type) + "\"";
        o += ", \"file_size\": " + std::to_string(w.file_size);
        o += ", \"header_size\": " + std::to_string(h.size);
        o += ", \"frames\": " + std::to_string(h.frames);
        o += ", \"width\": " + std::to_string(h.width);
        o += ", \"height\": " + std::to_string(h.height);
        o += ", \"depth\": " + std::to_string(h.depth);
        o += ", \"delay_ms\": " + std::to_string(delay_ms(h));
        o += ", \"speed\": " + std::to_string(h.speed);
        o += std::string(", \"speed_unit\": ") + (fli ? "\"1/70 s\"" : "\"ms\"");
        o += ", \"oframe1\": " + std::to_string(w.oframe1);
        o += ", \"oframe2\": " + std::to_string(h.oframe2);
        o += std::string(", \"ring_frame\": ") + (w.ring ? "true" : "false");
        o += std::string(", \"damaged\": ") + (w.problems.empty() ? "false" : "true");
        o += ", \"warnings\": [";
        // One flag serves both lists, so a comma also separates the last problem from the first
        // note, and none is written when the problem list is empty.
        bool first = true;
        for (auto *list : {&w.problems, &w.notes})
            for (auto &s : *list) {
                o += (first ? "" : ", ") + json_string(s);
                first = false;
            }
        o += "]";
        if (frames) {
            o += ", \"frame_list\": [";
            for (size_t i = 0; i < w.frames.size(); i++) {
                const WalkFrame &f = w.frames[i];
                o += i ? ",\n  " : "\n  ";
                o += "{\"index\": " + std::to_string(f.index);
                // The index tells the ring frame apart, as in label_frame: it is the one past the
                // header's frame count.
                o += std::string(", \"ring\": ") + (f.index > h.frames ? "true" : "false");
                o += ", \"offset\": " + std::to_string(f.offset);
                o += ", \"size\": " + std::to_string(f.size);
                o += std::string(", \"complete\": ") + (f.complete ? "true" : "false");
                o += ", \"chunks\": [";
                for (size_t k = 0; k < f.chunks.size(); k++) {
                    const WalkChunk &c = f.chunks[k];
                    o += k ? ", " : "";
                    o += "{\"type\": " + std::to_string(c.type) +
                         ", \"name\": " + json_string(chunk_name(c.type)) +
                         ", \"offset\": " + std::to_string(c.offset) +
                         ", \"size\": " + std::to_string(c.size) + "}";
                }
                o += "]}";
            }
            o += "]";
        }
        o += "}\n";
        // The object is built whole and written in one go. The warnings are already inside it, so
        // print_notes is not called in this branch.
        std::cout << o;
        return w.problems.empty() ? EXIT_OK : EXIT_BAD;
    }

    std::cout << path << ": " << variant_name(h.type) << " animation\n";
    std::cout << "  file size  " << w.file_size << " bytes";
    // The header's size goes through uint32_t so that a value read as negative is compared as the
    // unsigned 32-bit number stored in the file.
    if ((uint64_t)(uint32_t)h.size != w.file_size)
        std::cout << " (the header says " << h.size << ")";
    std::cout << "\n  frames     " << h.frames << (w.ring ? " and a ring frame" : ", no ring frame")
              << "\n";
    std::cout << "  width      " << h.width << "\n  height     " << h.height << "\n  depth      "
              << h.depth << "\n";
    std::cout << "  delay      " << delay_ms(h) << " ms";
    if (fli)
        std::cout << " (" << h.speed << " x 1/70 s)";
    std::cout << "\n  oframe1    " << w.oframe1 << (fli ? " (always, in FLI)" : "") << "\n";
    std::cout << "  oframe2    " << h.oframe2 << (h.oframe2 == 0 ? " (not given)" : "") << "\n";
    if (frames) {
        for (const WalkFrame &f : w.frames) {
            std::cout << "  "
                      << (f.index > h.frames ? std::string("ring frame")
                                             : "frame " + std::to_string(f.index))
                      << " at " << f.offset << ", " << f.size << " bytes:";
            if (f.chunks.empty())
                std::cout << " no chunks";
            for (size_t k = 0; k < f.chunks.size(); k++)
                std::cout << (k ? ", " : " ") << chunk_label(f.chunks[k].type) << " "
                          << f.chunks[k].size;
            std::cout << "\n";
        }
    }
    // Comes after all the text; warn flushes standard output, so the warnings follow the report on
    // a terminal.
    print_notes(path, w);
    return w.problems.empty() ? EXIT_OK : EXIT_BAD;
}

// ---- export -------------------------------------------------------------

int cmd_export(const std::string &path, const std::string &dest, bool ring)
{
    FileBytes fb;
    Walk w;
    if (!examine(path, &fb, &w, false))
        return EXIT_BAD;
    // Must pass before the Canvas is built and before anything is written, since it bounds the
    // picture size and makes sure the frames asked for are whole.
    if (!decodable(path, w, ring))
        return EXIT_BAD;
    for (auto &n : w.notes)
        warn(path, n);

    // The name alone picks the output: .gif in any case makes one animation, anything else is
    // taken as a folder.
    bool gif = ends_with(dest, ".gif");
    if (!gif) {
        struct stat st;
        // The folder is settled before decoding starts, so a bad destination fails at once. If
        // stat fails for whatever reason, mkdir is tried and its errno gives the message. It makes
        // one level only; the parent has to exist.
        if (stat(dest.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return complain(dest, "not a folder (name a .gif file to make a GIF)");
        } else if (mkdir(dest.c_str(), 0777) != 0) {
            return complain(dest, strerror(errno));
        }
    }

    Flic flic;
    ErrCode err = flic_open(&flic, path.c_str());
    if (err < 0)
        return complain(path, flic_err_string(err));
    // Clears the palette an earlier run may have left. From here on the DAC carries over from
    // frame to frame, so colours that a frame does not set keep their last value.
    fresh_headless();
    Canvas canvas(flic.head);
    int width = flic.head.width, height = flic.head.height;
    // The ring frame is decoded like the others, as one more step after the last frame.
    int total = flic.head.frames + (ring ? 1 : 0);
    long ms = flic.head.speed;
    GifWriter g;
    std::string why;
    Progress progress("export: frame");
    int status = EXIT_OK;
    for (int i = 1; i <= total; i++) {
        // Draws on top of what the previous call left on the canvas, because a frame may store
        // only its differences. Frames therefore cannot be skipped or decoded out of order.
        err = flic_next_frame(&flic, &canvas.screen);
        if (err < 0) {
            status = complain(path, label_frame(i, flic.head.frames) + ": " + flic_err_string(err));
            break;
        }
        uint8_t rgb[768];
        dac_rgb(rgb);
        if (gif) {
            // Hundredths of a second, rounded so that the loop's total time
            // stays right: each frame ends at the rounded end of its span.
            long from = (long)(i - 1) * ms, to = (long)i * ms;
            // With ms at 25, the frames end at 25, 50, 75 and 100, which round to 3, 5, 8 and 10,
            // so the delays are 3, 2, 3, 2 and add up to 10. Rounding each frame by itself would
            // give 3 every time, 12 in all.
            int cs = (int)((to + 5) / 10 - (from + 5) / 10);
            // The GIF is opened only now because it needs the first frame's palette, which is
            // known once that frame is decoded. If opening fails, gif_add is not called.
            bool ok = i == 1 ? gif_open(&g, dest, width, height, rgb, &why) : true;
            ok = ok && gif_add(&g, canvas.pixels.data(), rgb, cs, &why);
            if (!ok) {
                status = complain(dest, why);
                break;
            }
        } else {
            char name[16];
            // Sixteen bytes fit any positive int: the slash, up to ten digits, ".png" and the
            // ending null. Frame 1 becomes /00001.png.
            snprintf(name, sizeof name, "/%05d.png", i);
            if (!png_write_indexed(dest + name, width, height, canvas.pixels.data(), rgb, &why)) {
                status = complain(dest + name, why);
                break;
            }
        }
        progress.update(i, total);
    }
    progress.end();
    flic_close(&flic);
    if (gif) {
        // The writer is closed even after an earlier failure, but its own error is reported only
        // when nothing went wrong before, so that the first cause is the one shown. PNG files
        // already written stay in the folder after a failure.
        if (!gif_close(&g, &why) && status == EXIT_OK)
            status = complain(dest, why);
        if (status != EXIT_OK)
            remove(dest.c_str());
    }
    if (status == EXIT_OK)
        std::cout << dest << ": " << total << (gif ? " frames" : " pictures") << " of " << width
                  << " x " << height << "\n";
    return status;
}

// ---- encode -------------------------------------------------------------

void summary(const std::string &out, unsigned type, long frames, int w, int h, long ms)
{
    struct stat st;
    // Read back from the disk, so it has to come after the writer has finished; -1 stands for a
    // size that could not be read.
    long long size = stat(out.c_str(), &st) == 0 ? (long long)st.st_size : -1;
    // Raw size counts one byte a pixel: 160 frames of 320 x 200 make 10240000. The cast comes
    // first so that the whole product is computed in long long.
    std::cout << out << ": " << variant_name(type) << ", " << frames << " frames of " << w << " x "
              << h << ", " << ms << " ms, " << size << " bytes (raw pixels "
              << (long long)frames * w * h << ")\n";
}

// Works in up to three passes over the inputs: headers, then colours unless every input is a
// palette PNG, then the frames themselves. Sizes and colour count are settled before flic_create,
// so an input refused for either leaves OUT alone.
int cmd_encode(const std::string &out, const std::vector<std::string> &inputs, unsigned long delay,
               bool fli_flag)
{
    unsigned type = fli_flag || ends_with(out, ".fli") ? FLI_TYPE : FLC_TYPE;
    if (inputs.size() > FLIC_WRITE_MAX_FRAMES)
        return complain(out, std::to_string(inputs.size()) +
                                 " frames are more than a flic file holds (" +
                                 std::to_string((int)FLIC_WRITE_MAX_FRAMES) + ")");

    // First the headers: one size for all, and whether all are palette
    // PNGs (taken as they are) or colours have to be gathered.
    PngInfo first;
    bool all_indexed = true;
    std::string why;
    for (size_t i = 0; i < inputs.size(); i++) {
        PngInfo info;
        if (!png_probe(inputs[i], &info, &why))
            return complain(inputs[i], why);
        if (i == 0)
            first = info;
        else if (info.width != first.width || info.height != first.height)
            return complain(inputs[i],
                            std::to_string(info.width) + " x " + std::to_string(info.height) +
                                ", but the first frame is " + std::to_string(first.width) + " x " +
                                std::to_string(first.height));
        // A single RGB picture switches the whole run to the shared palette; palette PNGs among
        // the inputs are then read as colours too and lose their own indices.
        all_indexed = all_indexed && info.indexed;
    }
    // Testing the first picture is enough, because the loop has shown that all have its size. The
    // casts to int below rely on this limit.
    if (first.width > FLIC_WRITE_MAX_SIDE || first.height > FLIC_WRITE_MAX_SIDE)
        return complain(inputs[0], "pictures of " + std::to_string(first.width) + " x " +
                                       std::to_string(first.height) +
                                       " are larger than a flic holds (32767 x 32767)");
    int w = (int)first.width, h = (int)first.height;
    size_t n = (size_t)w * h;

    // Colours of RGB frames: one palette for all, in the order they appear.
    std::unordered_map<uint32_t, uint8_t> index_of;
    uint8_t shared[768] = {};
    std::vector<uint32_t> rgbpix;
    if (!all_indexed) {
        Progress progress("encode: counting colours, frame");
        size_t colours = 0;
        std::string first_over;
        // Holds every distinct colour, while index_of stops at 256, so that the error message can
        // give the full count.
        std::unordered_map<uint32_t, bool> seen;
        for (size_t i = 0; i < inputs.size(); i++) {
            if (!png_read_rgb(inputs[i], &rgbpix, &why))
                return complain(inputs[i], why);
            for (uint32_t c : rgbpix)
                if (seen.emplace(c, true).second) {
                    if (colours < 256) {
                        // The third new colour, say 0xFF8000, gets index 2 and fills shared[6] to
                        // shared[8] with 255, 128 and 0.
                        index_of[c] = (uint8_t)colours;
                        shared[3 * colours] = (uint8_t)(c >> 16);
                        shared[3 * colours + 1] = (uint8_t)(c >> 8);
                        shared[3 * colours + 2] = (uint8_t)c;
                    }
                    // The count passes 257 only once, so first_over keeps the file where the
                    // palette ran out. Counting goes on afterwards to get the total for the
                    // message.
                    if (++colours == 257)
                        first_over = inputs[i];
                }
            progress.update((long)i + 1, (long)inputs.size());
        }
        progress.end();
        // Exactly 256 colours are still accepted, with indices 0 to 255.
        if (colours > 256)
            return complain(first_over,
                            "the frames use " + std::to_string(colours) +
                                " colours together, and this is the first frame past 256; a flic "
                                "palette holds 256 (use palette PNGs, or fewer colours)");
    }

    FlicWriter wr;
    ErrCode err = flic_create(&wr, out.c_str(), (Ushort)type, w, h, delay);
    if (err < 0)
        return complain(out, flic_write_err_string(err));
    // Sized in advance because the RGB branch below writes into it by position.
    std::vector<uint8_t> pixels(n);
    uint8_t rgb[768];
    Progress progress("encode: frame");
    for (size_t i = 0; i < inputs.size(); i++) {
        bool ok;
        // Palette PNGs bring their own indices and a palette for each frame. RGB pictures are read
        // a second time, rather than all being kept in memory since the count, and every frame
        // gets the same shared palette.
        if (all_indexed) {
            ok = png_read_indexed(inputs[i], &pixels, rgb, &why);
        } else {
            ok = png_read_rgb(inputs[i], &rgbpix, &why);
            for (size_t k = 0; ok && k < n; k++)
                pixels[k] = index_of[rgbpix[k]];
            memcpy(rgb, shared, 768);
        }
        if (!ok) {
            // The writer is already open here, so a bad input has to discard it before the command
            // returns.
            flic_discard(&wr);
            return complain(inputs[i], why);
        }
        // flic_add_frame is given no length, so the number of pixels has to be checked before the
        // call.
        if (pixels.size() != n) {
            flic_discard(&wr);
            return complain(inputs[i], "changed while it was read");
        }
        err = flic_add_frame(&wr, pixels.data(), rgb);
        if (err < 0)
            return complain(out, flic_write_err_string(err));
        progress.update((long)i + 1, (long)inputs.size());
    }
    // Erases the progress line before an error or the summary is printed.
    progress.end();
    err = flic_finish(&wr);
    if (err < 0)
        return complain(out, flic_write_err_string(err));
    // The summary reports the delay the file can express, not the one asked for. FLI stores whole
    // 1/70 s steps, so a stored speed of 4 is shown as 4000 / 70 = 57 ms.
    Long speed = flic_speed_for_delay((Ushort)type, delay);
    summary(out, type, (long)inputs.size(), w, h,
            type == FLI_TYPE ? (long)(speed * 1000 / 70) : speed);
    return EXIT_OK;
}

// ---- demo ---------------------------------------------------------------

int cmd_demo(const std::string &out, bool fli_flag)
{
    // As in encode, the flag wins over the name: with it, a .flc name still gets an FLI.
    unsigned type = fli_flag || ends_with(out, ".fli") ? FLI_TYPE : FLC_TYPE;
    FlicWriter wr;
    ErrCode err =
        flic_create(&wr, out.c_str(), (Ushort)type, DEMO_WIDTH, DEMO_HEIGHT, DEMO_DELAY_MS);
    if (err < 0)
        return complain(out, flic_write_err_string(err));
    // One picture is reused for all frames; demo_frame gets it again before each one is added.
    DemoPicture pic;
    Progress progress("demo: frame");
    for (int i = 0; i < DEMO_FRAMES; i++) {
        demo_frame(i, &pic);
        err = flic_add_frame(&wr, pic.pixels.data(), pic.rgb);
        if (err < 0)
            return complain(out, flic_write_err_string(err));
        progress.update(i + 1, DEMO_FRAMES);
    }
    progress.end();
    // The animation is complete only after this call, so the summary, which reads the file's size,
    // has to wait for it.
    err = flic_finish(&wr);
    if (err < 0)
        return complain(out, flic_write_err_string(err));
    summary(out, type, DEMO_FRAMES, DEMO_WIDTH, DEMO_HEIGHT, DEMO_DELAY_MS);
    return EXIT_OK;
}

// ---- bench --------------------------------------------------------------

int cmd_bench(const std::string &path, long passes)
{
    FileBytes fb;
    Walk w;
    if (!examine(path, &fb, &w, false))
        return EXIT_BAD;
    // Asks for whole frames but not for a ring frame; when there is one, per_pass below counts it,
    // so 160 frames become 161 decodes.
    if (!decodable(path, w, false))
        return EXIT_BAD;
    int per_pass = w.head.frames + (w.ring ? 1 : 0);
    Canvas canvas(w.head);
    fresh_headless();
    Progress progress("bench: pass");
    // The canvas and the in-memory PC are set up before the clock starts. What is timed is
    // opening, decoding and closing.
    auto start = std::chrono::steady_clock::now();
    // Each pass opens the file anew, which starts the reader at frame 1 again and makes the
    // opening part of the measured time.
    for (long p = 0; p < passes; p++) {
        Flic flic;
        ErrCode err = flic_open(&flic, path.c_str());
        if (err < 0)
            return complain(path, flic_err_string(err));
        for (int i = 1; i <= per_pass; i++) {
            err = flic_next_frame(&flic, &canvas.screen);
            if (err < 0) {
                flic_close(&flic);
                return complain(path, label_frame(i, w.head.frames) + ": " + flic_err_string(err));
            }
        }
        flic_close(&flic);
        progress.update(p + 1, passes);
    }
    // The clock is read before the progress line is erased and the result printed, so neither
    // counts.
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    progress.end();
    double frames = (double)passes * per_pass;
    // Counts decoded pixels at one byte each, not bytes read from the file, in units of 1000000.
    // Ten passes of 161 frames at 320 x 200 make 103.04 MB.
    double mb = frames * w.head.width * w.head.height / 1e6;
    // A measured time of zero prints rates of 0 instead of dividing by it.
    printf(
        "%s: %ld passes of %d frames (%s), %d x %d, in %.3f s: %.0f frames/s, %.1f MB/s decoded\n",
        path.c_str(), passes, per_pass, w.ring ? "ring frame included" : "no ring frame",
        w.head.width, w.head.height, s, s > 0 ? frames / s : 0.0, s > 0 ? mb / s : 0.0);
    return EXIT_OK;
}

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{
        "Look inside FLIC animations (FLI and FLC), turn them into pictures, make new ones."};
    app.name("flic");
    // Exactly one command has to be given, which is why the commands can share the variables
    // below.
    app.require_subcommand(1);
    app.footer("Run 'flic COMMAND --help' for the options of a command.\n"
               "Exit status: 0 success, 1 a missing, unreadable or damaged file, 2 a usage error.");

    // The options write into these variables during parsing, so they must outlive app.parse. info,
    // export and bench share file; encode and demo share out.
    std::string file, dest, out;
    std::vector<std::string> inputs;
    bool frames = false, json = false, ring = false, fli = false;
    unsigned long delay = 50;
    long passes = 10;

    CLI::App *info =
        app.add_subcommand("info", "Show the header of an animation and check its frames");
    info->add_option("FILE", file, "The animation")->required();
    info->add_flag("--frames", frames,
                   "Also list every frame: offset, size, chunks with their types and sizes");
    info->add_flag("--json", json, "Print JSON instead of text");
    info->footer("Warnings go to standard error. Exit status 1 when the file is damaged (frames "
                 "cut short or\n"
                 "missing, chunks that do not fit in their frame, no ring frame).");

    CLI::App *exp = app.add_subcommand(
        "export", "Write every frame's picture as PNG files, or one animated GIF");
    exp->add_option("FILE", file, "The animation")->required();
    exp->add_option("DEST", dest,
                    "A folder for 00001.png, 00002.png, ... (made if missing), or a file name "
                    "ending in .gif")
        ->required();
    exp->add_flag("--ring", ring,
                  "Also write the ring frame's picture (the last one, back at frame 1)");

    CLI::App *enc = app.add_subcommand("encode", "Make an animation from PNG frames of one size");
    enc->add_option("OUT", out, "The animation to write; FLI when it ends in .fli, else FLC")
        ->required();
    enc->add_option(
           "FRAMES", inputs,
           "PNG files in playing order: palette PNGs keep their indices and palettes; other PNGs\n"
           "may use at most 256 colours together")
        ->required();
    enc->add_option("--delay", delay,
                    "Milliseconds from one frame to the next (FLI stores 1/70 s steps)")
        ->check(CLI::Range(0ul, (unsigned long)FLIC_WRITE_MAX_DELAY))
        ->capture_default_str();
    enc->add_flag("--fli", fli, "Write the FLI variant, whatever the name");

    CLI::App *demo =
        app.add_subcommand("demo", "Write the built-in demo animation (320 x 200, 160 frames)");
    demo->add_option("OUT", out, "The animation to write; FLI when it ends in .fli, else FLC")
        ->required();
    demo->add_flag("--fli", fli, "Write the FLI variant, whatever the name");

    CLI::App *bench =
        app.add_subcommand("bench", "Time the reader: read and decode every frame, several times");
    bench->add_option("FILE", file, "The animation")->required();
    // The lower bound of 1 makes sure at least one pass is timed.
    bench->add_option("--passes", passes, "How many times to go through the animation")
        ->check(CLI::Range(1l, 1000000l))
        ->capture_default_str();

    PlayOptions play_options;
    CLI::App *play = add_play_command(app, play_options);

    // Without arguments the help goes to standard error as a usage error. This test also
    // guarantees that argv[1] exists for the handler below.
    if (argc < 2) {
        std::cerr << app.help();
        return EXIT_USAGE;
    }
    try {
        // The library reports a request for help by throwing. Those types derive from ParseError,
        // so they have to be caught before it; otherwise --help would end as a usage error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // A first word that is neither an option nor a known command gets a message of its own. A
        // new command has to be added to this list and to the text below, or its usage errors
        // would be reported as an unknown command.
        std::string first = argv[1];
        if (first[0] != '-' && first != "info" && first != "export" && first != "encode" &&
            first != "demo" && first != "bench" && first != "play")
            std::cerr << "flic: " << argv[1]
                      << ": unknown command (info, export, encode, demo, bench, play)\n";
        else
            std::cerr << "flic: " << e.what() << "\n";
        std::cerr << "Run 'flic --help' for usage.\n";
        return EXIT_USAGE;
    }

    // Sizes come from the files; a picture too large for this machine's
    // memory is a bad file, not a crash.
    try {
        if (info->parsed())
            return cmd_info(file, frames, json);
        if (exp->parsed())
            return cmd_export(file, dest, ring);
        if (enc->parsed())
            return cmd_encode(out, inputs, delay, fli);
        if (demo->parsed())
            return cmd_demo(out, fli);
        if (bench->parsed())
            return cmd_bench(file, passes);
        if (play->parsed())
            return play_files(play_options);
    } catch (const std::bad_alloc &) {
        // encode and demo leave file empty, so the message names their output instead.
        std::cerr << "flic: " << (file.empty() ? out : file) << ": "
                  << flic_err_string(ERR_NO_MEMORY) << "\n";
        return EXIT_BAD;
    }
    return EXIT_USAGE;
}
