// flic bench: how fast the decoder reads an animation, how fast export
// turns it into pictures, and the sample animation these are measured on.
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/core/animation_file.h"
#include "tools/core/clock.h"
#include "tools/core/exporter.h"
#include "tools/core/formats.h"
#include "tools/core/inputs.h"
#include "tools/core/messages.h"
#include "tools/core/numbers.h"
#include "tools/core/output.h"
#include "tools/core/png.h"
#include "tools/core/pool.h"
#include "tools/core/stdout.h"
#include "tools/core/text.h"
#include <libflic.h>

namespace
{

// What the options of bench leave behind. Each text option stays a plain string, and an empty one
// means it was not given; run() turns the numbers into integers itself, so a bad value is reported
// with the option's name in front.
struct BenchArgs {
    std::string file, passes, threads, exporting, sample, pictures, psnr, scene;
    bool overwrite = false, small = false;
};

// The sample: a 640 x 480 title of 675 frames over a still picture, where
// only small areas change from frame to frame (a few moving sprites and a
// blinking caption), as in game intros.
enum { SAMPLE_W = 640, SAMPLE_H = 480, SAMPLE_FRAMES = 675, SAMPLE_DELAY = 40 };

// Draws frame t from t alone, so frames can be made in any order and come out the same on every
// call. The whole picture is painted afresh, which is what wipes out the sprites and caption of
// the frame before.
void sample_frame(int t, std::vector<uint8_t> *px, uint8_t rgb[768])
{
    // Red climbs 0, 2, ... 254 over the first 128 entries, then falls from 255 at 128 to 128 at
    // 255. Green wraps at 256: entry 40 gives 280 & 255 = 24.
    for (int i = 0; i < 256; i++) {
        rgb[3 * i] = (uint8_t)(i < 128 ? i * 2 : 255 - (i - 128));
        rgb[3 * i + 1] = (uint8_t)((i * 7) & 255);
        rgb[3 * i + 2] = (uint8_t)(255 - i);
    }
    px->resize((size_t)SAMPLE_W * SAMPLE_H);
    uint8_t *p = px->data();
    // The still picture: bands and a checker that runs well-compressed.
    for (int y = 0; y < SAMPLE_H; y++)
        for (int x = 0; x < SAMPLE_W; x++)
            p[y * SAMPLE_W + x] = (uint8_t)(16 + y / 8 + (((x / 32) ^ (y / 32)) & 1) * 4);
    // Three sprites on their paths.
    for (int s = 0; s < 3; s++) {
        // The modulo keeps cx in 60..579 and cy in 60..399, so a disc of radius 20 stays inside
        // the picture with no clipping, and its lowest row, 419, stays above the caption that
        // starts at row 440. A longer path or larger disc needs these bounds worked out again, as
        // the writes below are unchecked.
        int cx = 60 + (t * (3 + s) + s * 170) % 520, cy = 80 + s * 130 + ((t * (s + 2)) % 60);
        for (int dy = -20; dy <= 20; dy++)
            for (int dx = -20; dx <= 20; dx++)
                if (dx * dx + dy * dy <= 400)
                    p[(cy + dy) * SAMPLE_W + cx + dx] =
                        (uint8_t)(200 + s * 16 + (dx + dy + 40) / 8);
    }
    // A caption that blinks every 16 frames.
    if ((t / 16) % 2 == 0)
        for (int y = 440; y < 456; y++)
            for (int x = 240; x < 400; x++)
                p[y * SAMPLE_W + x] = (uint8_t)(((x / 4 + y / 4) & 1) ? 250 : 180);
}

// A smooth palette of 256 colours round the colour wheel.
void wheel_palette(uint8_t rgb[768])
{
    for (int i = 0; i < 256; i++) {
        // The three channels are one sine wave shifted by a third of a turn, and the offset 127.5
        // keeps them in 0..255. Entry 0 is 127, 237, 17. The last entry leads smoothly back to the
        // first, so indices that run on past 255 would show no jump in colour.
        double a = i * 2 * M_PI / 256;
        rgb[3 * i] = (uint8_t)(127.5 + 127.5 * sin(a));
        rgb[3 * i + 1] = (uint8_t)(127.5 + 127.5 * sin(a + 2 * M_PI / 3));
        rgb[3 * i + 2] = (uint8_t)(127.5 + 127.5 * sin(a + 4 * M_PI / 3));
    }
}

// Moving sprites at 1280 x 720: a still background of textured tiles and
// twelve shaded balls that bounce across all of it, so that what changes
// is small but spread over the whole picture.
enum { SPRITES_W = 1280, SPRITES_H = 720 };

// Like sample_frame, paints all of frame t from t alone: first the background, then the balls in
// order of s, so a later ball covers an earlier one where they meet.
void sprites_frame(int t, std::vector<uint8_t> *px, uint8_t rgb[768])
{
    wheel_palette(rgb);
    px->resize((size_t)SPRITES_W * SPRITES_H);
    uint8_t *p = px->data();
    for (int y = 0; y < SPRITES_H; y++)
        for (int x = 0; x < SPRITES_W; x++) {
            // One number per 32 x 32 tile, from its column and row. The line below reduces it to
            // 0..95, adds a fine 0..3 texture and a bright line at each tile's left edge: at most
            // 95 + 3 + 100 = 198, which fits the byte.
            uint32_t tile = (uint32_t)(x / 32) * 7919u + (uint32_t)(y / 32) * 104729u;
            p[y * SPRITES_W + x] = (uint8_t)(tile % 96 + ((x ^ y) & 3) + ((x % 32 == 0) ? 100 : 0));
        }
    const int r = 24;
    for (int s = 0; s < 12; s++) {
        // A bounce: a triangle wave along each side.
        int vx = 3 + s % 5, vy = 2 + (s * 3) % 7;
        // The centre has the picture less one radius on every side to move in: 1232 x 672. Since
        // dx and dy below run from -r to r - 1, a centre at the far end, x = 24 + 1232 = 1256,
        // reaches column 1279, the last one.
        int spanx = SPRITES_W - 2 * r, spany = SPRITES_H - 2 * r;
        // The position runs over twice the span, there and back, and the second half is mirrored
        // below. With spanx 1232, px0 = 1300 is on the way back: 2464 - 1300 = 1164, so cx is
        // 1188. At px0 = 1232 both branches agree, so the ball turns without a jump.
        int px0 = (s * 211 + t * vx) % (2 * spanx), py0 = (s * 137 + t * vy) % (2 * spany);
        int cx = r + (px0 < spanx ? px0 : 2 * spanx - px0);
        int cy = r + (py0 < spany ? py0 : 2 * spany - py0);
        for (int dy = -r; dy < r; dy++)
            for (int dx = -r; dx < r; dx++)
                if (dx * dx + dy * dy < r * r)
                    p[(cy + dy) * SPRITES_W + cx + dx] =
                        (uint8_t)(160 + s * 8 + (dx + dy + 2 * r) / 16);
    }
}

// Every pixel changes every frame at 1920 x 1080: a moving plasma, as in
// full-motion video, with some fine texture.
enum { FULL_W = 1920, FULL_H = 1080 };

void full_frame(int t, std::vector<uint8_t> *px, uint8_t rgb[768])
{
    wheel_palette(rgb);
    px->resize((size_t)FULL_W * FULL_H);
    // The sines are tabled per column, per row and per diagonal x + y, which takes 6000 calls a
    // frame in place of three for each of about two million pixels. The largest diagonal is 1919 +
    // 1079 = 2998, inside the table of 3000.
    std::vector<double> sx(FULL_W), sy(FULL_H), sxy(FULL_W + FULL_H);
    for (int x = 0; x < FULL_W; x++)
        sx[x] = sin(x * 0.011 + t * 0.21);
    for (int y = 0; y < FULL_H; y++)
        sy[y] = sin(y * 0.017 - t * 0.13);
    for (int i = 0; i < FULL_W + FULL_H; i++)
        sxy[i] = sin(i * 0.007 + t * 0.09);
    uint8_t *p = px->data();
    for (int y = 0; y < FULL_H; y++)
        for (int x = 0; x < FULL_W; x++)
            p[y * FULL_W + x] =
                (uint8_t)((int)(42.0 * (sx[x] + sy[y] + sxy[x + y] + 3.0)) + ((x + y + t) & 1));
}

// The animations that exports are timed on.
struct Scene {
    const char *name;
    // The size must be the one that draw() resizes its buffer to, because make_sample hands over
    // the bare pixel pointer. The delay is in milliseconds per frame: the title plays for 675 x 40
    // ms = 27 s.
    int width, height, frames, delay;
    // Fills px with one palette index per pixel, row by row, and rgb with 256 colours of three
    // bytes.
    void (*draw)(int t, std::vector<uint8_t> *px, uint8_t rgb[768]);
};
// The first entry is the one written when --scene is not given, so the order matters. The names
// are repeated by hand in the error text of run() and in the help of --scene.
const Scene SCENES[] = {
    {"title", SAMPLE_W, SAMPLE_H, SAMPLE_FRAMES, SAMPLE_DELAY, sample_frame},
    {"sprites", SPRITES_W, SPRITES_H, 240, 33, sprites_frame},
    {"full", FULL_W, FULL_H, 48, 40, full_frame},
};

// Opens the output first, so that a refused path is reported before any frame is drawn, then
// describes the animation as a job whose callback supplies the frames. Both callbacks hold sc by
// reference; it is an entry of SCENES, which lives as long as the program.
int make_sample(const std::string &path, const Scene &sc, bool overwrite)
{
    Output out;
    std::string bad, why;
    if (!output_begin(&out, OUT_FILE, path, overwrite, {}, 0, &bad, &why))
        return complain(bad, why);
    AnimationJob job;
    job.params.width = sc.width;
    job.params.height = sc.height;
    job.params.delay_ms = (uint32_t)sc.delay;
    job.params.threads = 0;
    job.frames = [&sc](AnimationFrames &frames) {
        // Declared outside the loop so that the pixel buffer is allocated for the first frame and
        // reused for the others.
        std::vector<uint8_t> px;
        uint8_t rgb[768];
        for (int t = 0; t < sc.frames; t++) {
            sc.draw(t, &px, rgb);
            // A refused frame ends the drawing at once, and false tells the writer that the frames
            // are incomplete.
            if (!frames.add(px.data(), rgb))
                return false;
        }
        return true;
    };
    job.summary = [&sc](uint64_t) {
        char b[96];
        snprintf(b, sizeof b, "FLC, %d frames of %d x %d (%s)", sc.frames, sc.width, sc.height,
                 sc.name);
        return std::string(b);
    };
    return write_animation(&out, job);
}

// Times whole passes, opening and closing included, because the decoder is opened anew for each
// one. The frames of all passes are added up and divided by the total time, so this is an average,
// unlike the best-of timing of exports.
int bench_decode(const std::string &path, uint64_t passes)
{
    std::vector<uint8_t> pixels;
    uint8_t rgb[768];
    uint64_t frames = 0;
    int w = 0, h = 0;
    double start = now_seconds();
    for (uint64_t p = 0; p < passes; p++) {
        flic_decoder *d = nullptr;
        int r = open_decoder(path, &d);
        if (r != FLIC_OK)
            return complain(path, open_failure(path, r));
        w = flic_decoder_info(d)->width;
        h = flic_decoder_info(d)->height;
        // The decoder writes one index per pixel into this buffer, so it must have its full size
        // before the first frame is asked for. Later passes over the same size cost no allocation.
        pixels.resize((size_t)w * h);
        flic_frame fr{};
        fr.struct_size = sizeof fr;
        // r keeps the result that stopped the loop: FLIC_END after the last frame, anything else
        // for a failure.
        while ((r = flic_decoder_next(d, pixels.data(), rgb, &fr)) == FLIC_OK)
            frames++;
        close_decoder(d);
        if (r != FLIC_END)
            return complain(path, decoder_failure(d, r));
    }
    double s = now_seconds() - start;
    char b[256];
    // The megabytes count one byte per pixel, the decoded indices, not the bytes of the file. For
    // 6750 frames of 640 x 480 in 2 s this prints 3375 frames/s and 1036.8 MB/s. A time too short
    // for the clock prints 0 instead of dividing by zero.
    snprintf(b, sizeof b,
             ": decode, %llu passes, %llu frames of %d x %d in %.3f s: %.0f frames/s, "
             "%.1f MB/s of pictures\n",
             (unsigned long long)passes, (unsigned long long)frames, w, h, s,
             s > 0 ? frames / s : 0.0, s > 0 ? (double)frames * w * h / 1e6 / s : 0.0);
    return out_text(printable(path) + b) ? EXIT_OK : EXIT_BAD;
}

// Best of `passes` exports with these settings.
int best_export(const ExportSettings &s, uint64_t passes, ExportStats *st, double *best)
{
    // The first failed export ends the loop and its status is returned. Every run gets the same
    // st, so afterwards the statistics are those of the last run, while *best is the shortest time
    // of them all.
    int status = EXIT_OK;
    *best = 0;
    for (uint64_t p = 0; p < passes && status == EXIT_OK; p++) {
        status = export_run(s, st);
        // Zero stands for no time yet, so the first run is taken whatever it took: 2.0, 1.7 and
        // 1.9 s leave 1.7.
        if (*best == 0 || st->seconds < *best)
            *best = st->seconds;
    }
    return status;
}

// WebM beside the animated PNG of the same frames, exported in the same
// run: the size against that PNG's, the speed against the animation's.
int compare_with_apng(const std::string &path, ExportSettings s, uint64_t passes,
                      const ExportStats &webm, double webm_seconds)
{
    const FormatEntry &apng = *format_named("apng");
    // s is a copy, so the caller's settings stay as they are. The suffix goes after the WebM's
    // full name, which puts the PNG beside it under another name and in the folder that
    // bench_export removes.
    s.dest += output_suffix(apng);
    s.target = target_in(apng);
    ExportStats st;
    double best;
    Verbosity saved = verbosity;
    // The verbosity is shared by the whole program. It is turned down so that the exports do not
    // talk between the results, and put back before the status is looked at, so a failure leaves
    // it restored too.
    verbosity = QUIET;
    int status = best_export(s, passes, &st, &best);
    verbosity = saved;
    if (status != EXIT_OK)
        return status;
    char b[320];
    // A WebM of 2,000,000 bytes against a PNG of 8,000,000 prints 25%. An animation of 27 s coded
    // in 1.5 s prints 18.0 x.
    snprintf(b, sizeof b,
             ": WebM of %llu bytes is %.0f%% of the animated PNG's %llu (%.0f frames/s, %.3f "
             "s); coded %.1f x faster than it plays, %u thread%s\n",
             (unsigned long long)webm.bytes, st.bytes ? 100.0 * webm.bytes / st.bytes : 0.0,
             (unsigned long long)st.bytes, best > 0 ? st.frames / best : 0.0, best,
             webm_seconds > 0 ? webm.animation_seconds / webm_seconds : 0.0, s.threads,
             s.threads == 1 ? "" : "s");
    return out_text(printable(path) + b) ? EXIT_OK : EXIT_BAD;
}

// Exports into a private folder under the system's temporary folder, once
// per thread count, best of `passes`, and removes what it wrote.
int bench_export(const std::string &path, const FormatEntry &format, bool small, uint64_t passes,
                 const std::vector<unsigned> &threads)
{
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/flic-bench-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer with a
    // closing zero.
    std::vector<char> buf(dir.begin(), dir.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        return complain(dir, reason(errno));
    dir = buf.data();
    ExportSettings s;
    s.input = path;
    s.dest = dir + "/out" + output_suffix(format);
    s.target = target_in(format);
    // Every pass and every thread count writes to the same destination, so each export after the
    // first must be allowed to replace the one before.
    s.overwrite = true;
    s.small = small;
    int status = EXIT_OK;
    // The best time with one thread, or 0 while there is none. The comparison printed below needs
    // 1 to come before the other counts in threads; with --threads 4 alone there is nothing to
    // compare with and it is left out.
    double single = 0;
    Verbosity saved = verbosity;
    verbosity = QUIET;
    ExportStats st;
    double best = 0;
    for (unsigned t : threads) {
        s.threads = t;
        status = best_export(s, passes, &st, &best);
        if (status != EXIT_OK)
            break;
        if (t == 1)
            single = best;
        // The result line is written at the user's own verbosity, then the exports of the next
        // round are silenced again.
        verbosity = saved;
        char b[256];
        // A count of 0 leaves the choice to the export, so the number it reports back is shown
        // instead.
        std::string how = t ? std::to_string(t) + " thread" + (t == 1 ? "" : "s")
                            : "threads as chosen (" + std::to_string(st.threads) + " at the end)";
        snprintf(b, sizeof b,
                 ": export to %s%s, %s: %llu frames of %d x %d in %.3f s: %.0f frames/s",
                 format.name, small ? " --small" : "", how.c_str(), (unsigned long long)st.frames,
                 st.width, st.height, best, best > 0 ? st.frames / best : 0.0);
        std::string line = printable(path) + b;
        if (t != 1 && single > 0) {
            // With 6.0 s on one thread and 1.5 s now, this adds "4.0 x one thread".
            snprintf(b, sizeof b, " (%.1f x one thread)", single / best);
            line += b;
        }
        line += ", " + std::to_string(st.bytes) + " bytes\n";
        if (!out_text(line))
            status = EXIT_BAD;
        verbosity = QUIET;
    }
    // Needed after the loop as well, since a failed export leaves it by break while still quiet.
    verbosity = saved;
    // The std::string makes this a comparison of the text, not of two pointers. s, st and best
    // still hold the last thread count, so the animated PNG is exported with the same number.
    if (status == EXIT_OK && format.name == std::string("webm"))
        status = compare_with_apng(path, s, passes, st, best);
    std::error_code ec;
    // The error_code form reports a failure instead of throwing. A folder left behind gives a note
    // and does not change the status of the measurement.
    std::filesystem::remove_all(dir, ec);
    if (ec)
        note(dir, "could not be removed: " + ec.message());
    return status;
}

// The pictures `flic encode` is timed on, written as PNG files into the
// new folder `dir`: "palette", the sample title as palette PNGs; "rgb",
// the same as RGB PNGs (which fit 256 colours); "truecolour", a 1280 x 720
// gradient of 120 frames whose blue rises over time, in many more colours.
int make_pictures(const std::string &kind, const std::string &dir)
{
    if (kind != "palette" && kind != "rgb" && kind != "truecolour")
        return usage_error("bench",
                           "--pictures: '" + kind + "' is not one of palette, rgb, truecolour");
    // mkdir fails when the folder exists, so the new pictures are not mixed with older ones.
    if (mkdir(dir.c_str(), 0777) != 0)
        return complain(dir, reason(errno));
    bool tc = kind == "truecolour";
    int w = tc ? 1280 : SAMPLE_W, h = tc ? 720 : SAMPLE_H, frames = tc ? 120 : SAMPLE_FRAMES;
    std::vector<uint8_t> px, rgb((size_t)w * h * 3), png, idat;
    uint8_t pal[768];
    std::string why;
    for (int t = 0; t < frames; t++) {
        png.clear();
        if (tc) {
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    uint8_t *p = &rgb[3 * ((size_t)y * w + x)];
                    p[0] = (uint8_t)(x * 255 / (w - 1));
                    p[1] = (uint8_t)(y * 255 / (h - 1));
                    // The slope reaches 127 in the far corner and t adds at most 119, so blue
                    // peaks at 246 and does not wrap.
                    p[2] = (uint8_t)((x + y) * 127 / (w + h - 2) + t);
                }
        } else {
            sample_frame(t, &px, pal);
            // Looks each index up in the palette, which gives the same picture as the palette PNG
            // in three bytes per pixel.
            for (size_t i = 0; i < px.size(); i++)
                memcpy(&rgb[3 * i], &pal[3 * px[i]], 3);
        }
        bool ok = true;
        if (kind == "palette") {
            ok = png_encode_indexed(px.data(), w, h, pal, LEVEL_FAST, &png, &why);
        } else {
            // The RGB file is put together by hand: the rows are compressed first, then the
            // signature, header, data and end chunk are appended in the order that PNG requires.
            ok = png_deflate_rows(rgb.data(), w, h, 3, (size_t)w * 3, LEVEL_FAST, &idat, &why);
            png.insert(png.end(), PNG_SIGNATURE, PNG_SIGNATURE + 8);
            ihdr(&png, w, h, false);
            chunk(&png, "IDAT", idat);
            chunk(&png, "IEND", nullptr, 0);
        }
        char name[32];
        // Numbered from 1 and padded with zeros, so that sorting by name, as run() does for
        // --psnr, gives the playing order.
        snprintf(name, sizeof name, "/%05d.png", t + 1);
        std::string path = dir + name;
        FILE *f = ok ? fopen(path.c_str(), "wb") : nullptr;
        ok = f && fwrite(png.data(), 1, png.size(), f) == png.size();
        // Buffered bytes may reach the disk only on closing, so a failed fclose counts as a failed
        // write. The file is closed after a short write too.
        if (f && fclose(f) != 0)
            ok = false;
        if (!ok)
            return complain(path, why.empty() ? reason(errno) : why);
    }
    char b[96];
    snprintf(b, sizeof b, ": %d %s PNGs of %d x %d\n", frames, kind.c_str(), w, h);
    // The || binds tighter than the ?:, so below normal verbosity nothing is printed and the
    // result is EXIT_OK.
    return verbosity < NORMAL || out_text(printable(dir) + b) ? EXIT_OK : EXIT_BAD;
}

// The peak signal-to-noise ratio of an animation's frames against the PNG
// pictures it was made from (named in playing order), over all of them.
int compare_pictures(const std::string &path, const std::vector<std::string> &pngs)
{
    flic_decoder *d = nullptr;
    int r = open_decoder(path, &d);
    if (r != FLIC_OK)
        return complain(path, open_failure(path, r));
    const flic_info *info = flic_decoder_info(d);
    size_t n = (size_t)info->width * info->height;
    std::vector<uint8_t> pixels(n), out(4 * n), want;
    uint8_t pal[768];
    double sum = 0;
    uint64_t count = 0;
    flic_frame fr{};
    fr.struct_size = sizeof fr;
    // Pairs the first picture with the first frame, and so on. The pictures set the length: frames
    // after the last picture are not read.
    for (const std::string &png : pngs) {
        uint32_t w, h;
        std::string why;
        // Leaving here keeps r other than FLIC_OK, which is how the check after the loop knows
        // that the animation ran out or failed before the pictures did.
        if ((r = flic_decoder_next(d, pixels.data(), pal, &fr)) != FLIC_OK)
            break;
        if (!png_read_rgba({png, nullptr}, FLIC_DEFAULT_MAX_PIXELS, &want, &w, &h, &why) ||
            w * h != n) {
            close_decoder(d);
            // When the picture was read but has another number of pixels, why is still empty, and
            // the size is given as the reason.
            return complain(png, why.empty() ? "not the animation's size" : why);
        }
        flic_indices_to_rgba(pixels.data(), pal, n, out.data());
        for (size_t i = 0; i < 4 * n; i++)
            if (i % 4 != 3) {
                double e = (double)out[i] - want[i];
                sum += e * e;
                count++;
            }
    }
    close_decoder(d);
    if (r != FLIC_OK)
        return complain(path, "fewer frames than pictures");
    // The mean is over all colour channels of all frames together, not an average of one ratio per
    // frame. If every channel is off by 1 the mean is 1 and the result 10 x log10(65025) = 48.131
    // dB.
    double mse = count ? sum / (double)count : 0;
    char b[96];
    // Equal pictures have a mean of 0, for which the ratio would be infinite, so they are reported
    // in words.
    if (mse > 0)
        snprintf(b, sizeof b, ": PSNR %.3f dB over %zu frames\n", 10 * log10(255.0 * 255.0 / mse),
                 pngs.size());
    else
        snprintf(b, sizeof b, ": the same pictures, %zu frames\n", pngs.size());
    return out_text(printable(path) + b) ? EXIT_OK : EXIT_BAD;
}

// Chooses the work by the options given, and the first match wins: --sample with --pictures,
// --sample alone, --psnr, then decoding, or exporting when a format is named. Options that the
// chosen work does not use are passed over without a message.
int run(const BenchArgs &a)
{
    if (!a.sample.empty() && !a.pictures.empty())
        return make_pictures(a.pictures, a.sample);
    if (!a.sample.empty()) {
        // Without --scene the second test compares pointers, and holds for the first entry because
        // both sides are the same member. If no name matches, the loop runs out and the usage
        // error follows.
        for (const Scene &sc : SCENES)
            if (a.scene == sc.name || (a.scene.empty() && sc.name == SCENES[0].name))
                return make_sample(a.sample, sc, a.overwrite);
        return usage_error("bench",
                           "--scene: '" + a.scene + "' is not one of title, sprites, full");
    }
    if (!a.psnr.empty()) {
        std::vector<std::string> pngs;
        // With ec a folder that cannot be opened gives an empty range instead of an exception, and
        // ends in the message about a folder without pictures.
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(a.psnr, ec))
            if (ends_with_nocase(e.path().string(), ".png"))
                pngs.push_back(e.path().string());
        // A folder is listed in no particular order, so the names are sorted. The order is by
        // characters: 10.png comes before 2.png unless the numbers are padded.
        std::sort(pngs.begin(), pngs.end());
        if (pngs.empty())
            return complain(a.psnr, "a folder without PNG pictures");
        return compare_pictures(a.file, pngs);
    }
    if (a.file.empty())
        return usage_error("bench", "FILE is required (or --sample OUT to write the sample)");
    std::string why;
    uint64_t passes = 10;
    if (!a.passes.empty() && !parse_uint(a.passes, 1, 1000000, &passes, &why))
        return usage_error("bench", "--passes: " + why);
    if (a.exporting.empty())
        return bench_decode(a.file, passes);
    const FormatEntry *format = format_named(a.exporting);
    if (!format)
        return usage_error("bench",
                           "--format: '" + a.exporting + "' is not one of " + format_names());
    // One thread, the export's own choice, and one per processor.
    std::vector<unsigned> threads = {1, 0};
    // On a single processor this would only time one thread twice. With 8 processors the list
    // becomes 1, 0, 8.
    if (default_threads() > 1)
        threads.push_back(default_threads());
    if (!a.threads.empty()) {
        uint64_t t;
        if (!parse_uint(a.threads, 1, 1024, &t, &why))
            return usage_error("bench", "--threads: " + why);
        threads = {(unsigned)t};
    }
    // The 10 set above is the default for decoding; an export without --passes makes 3.
    return bench_export(a.file, *format, a.small, a.passes.empty() ? 3 : passes, threads);
}

} // namespace

void add_bench_command(CLI::App &app)
{
    // The options keep references to these fields, and they are filled in after this function has
    // returned. The callback's copy of the shared pointer keeps them alive until then.
    auto a = std::make_shared<BenchArgs>();
    CLI::App *c = app.add_subcommand(
        "bench", "Time decoding or exporting an animation, or write the sample it is timed on");
    c->add_option("FILE", a->file, "the animation");
    c->add_option(
         "--passes", a->passes,
         "how many times to go through it\n(default 10 for decoding; export takes the best of 3)")
        ->type_name("N");
    c->add_option("--format", a->exporting,
                  "time export to KIND instead: " + format_names(", ", " or ") +
                      "\n(pictures into a folder; WebM with the animated PNG of the same frames\n"
                      "beside it)")
        ->type_name("KIND");
    // Bound to the same string as --format, so run() cannot tell which of the two was used.
    c->add_option("--export", a->exporting, "the same as --format")->type_name("KIND");
    c->add_option("--threads", a->threads,
                  "export with N threads only (default: one, then as the export\nchooses, "
                  "then one per processor)")
        ->type_name("N");
    c->add_option(
         "--sample", a->sample,
         "write the sample animation to OUT\n(640 x 480, 675 frames that change in small areas)")
        ->type_name("OUT");
    c->add_option("--scene", a->scene,
                  "with --sample: which animation to write: title (the default), sprites\n"
                  "(1280 x 720, moving sprites) or full (1920 x 1080, every pixel changes)")
        ->type_name("KIND");
    c->add_flag("--small", a->small, "time export with --small (the smallest files)");
    c->add_option("--pictures", a->pictures,
                  "with --sample: write into the new folder OUT the PNGs that encoding is timed "
                  "on:\npalette (the sample), rgb (the sample as RGB) or truecolour (1280 x 720)")
        ->type_name("KIND");
    c->add_option("--psnr", a->psnr,
                  "how close FILE's frames are to the PNG pictures in FOLDER (PSNR)")
        ->type_name("FOLDER");
    c->add_flag("-y,--overwrite", a->overwrite, "replace an existing sample");
    c->footer("Examples:\n"
              "  flic bench intro.flc                     decoding speed\n"
              "  flic bench intro.flc --format gif        export speed, one thread and all\n"
              "  flic bench --sample title.flc            the animation make bench uses");
    // Runs once the command line has been parsed, when the fields are filled. The callback returns
    // nothing, so the status is handed on through set_exit_status.
    c->callback([a] { set_exit_status(run(*a)); });
}
