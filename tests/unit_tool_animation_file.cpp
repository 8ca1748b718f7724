// Animation files written through the core's helper: the same bytes as the
// library's encoder writes to a path, the size that the summary is given,
// and failures that are said and leave nothing behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/builder.h"
#include "tools/core/animation_file.h"
#include "tools/core/messages.h"
#include <libflic.h>

namespace
{

// Small odd sizes: a picture is 7 * 5 = 35 bytes, and each pixel buffer passed to an encoder here
// has that length, next to a palette of 768 bytes.
const int W = 7, H = 5;

// Three frames over two palettes, different enough for each kind of chunk.
std::vector<fb::Bytes> frames_and_palettes()
{
    // The seed is fixed, so the noise does not change from run to run.
    fb::Rng r(5);
    // Declarators are initialised from left to right, so b copies a once a is filled, and pb draws
    // from the generator after pa.
    fb::Bytes a = r.bytes(W * H), pa = r.bytes(768), b = a, pb = r.bytes(768);
    // Touches pixels 0, 3, ... 33, which is 12 of the 35. XOR with a nonzero value changes each of
    // them for certain.
    for (size_t i = 0; i < b.size(); i += 3)
        b[i] ^= 0x33;
    // A flat list of pairs, pixels at even places and palettes at odd ones. The second frame
    // changes pixels only; the third changes the palette too and goes back to the first one's
    // pixels.
    return {a, pa, b, pa, a, pb};
}

// A file that cannot be opened reads as empty, so a caller comparing two files has to know that
// one of them is not.
fb::Bytes read_all(const std::string &path)
{
    fb::Bytes out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    int c;
    while ((c = fgetc(f)) != EOF)
        out.push_back((uint8_t)c);
    fclose(f);
    return out;
}

// The frames as the library's encoder writes them to a path of its own.
fb::Bytes library_file(const fb::TempDir &dir, uint16_t type, const std::vector<fb::Bytes> &fp)
{
    std::string path = dir.file("library.flc");
    flic_encoder *e = nullptr;
    EXPECT_EQ(flic_encoder_create(&e, path.c_str(), type, W, H, 60, nullptr), FLIC_OK);
    for (size_t i = 0; i + 1 < fp.size(); i += 2)
        EXPECT_EQ(flic_encoder_add_frame(e, fp[i].data(), fp[i + 1].data()), FLIC_OK);
    EXPECT_EQ(flic_encoder_finish(e), FLIC_OK);
    flic_encoder_close(e);
    fb::Bytes bytes = read_all(path);
    // Removed again because the caller lists this same folder later and expects only its own
    // output there.
    unlink(path.c_str());
    return bytes;
}

// The frames callback holds fp by reference, so the vector must outlive the returned job. No
// summary is set here.
AnimationJob job_of(uint16_t type, const std::vector<fb::Bytes> &fp, int threads)
{
    AnimationJob job;
    job.params.type = type;
    job.params.width = W;
    job.params.height = H;
    job.params.delay_ms = 60;
    job.params.threads = threads;
    job.frames = [&fp](AnimationFrames &frames) {
        for (size_t i = 0; i + 1 < fp.size(); i += 2)
            if (!frames.add(fp[i].data(), fp[i + 1].data()))
                return false;
        return true;
    };
    return job;
}

TEST(AnimationFile, WritesTheLibrarysBytesAndSaysTheirSize)
{
    const std::vector<fb::Bytes> fp = frames_and_palettes();
    // The expected bytes depend on the type alone, so each thread setting must give the same file.
    for (uint16_t type : {FLIC_TYPE_FLC, FLIC_TYPE_FLI})
        for (int threads : {-1, 0, 3}) {
            SCOPED_TRACE("type " + std::to_string(type) + ", threads " + std::to_string(threads));
            fb::TempDir dir;
            fb::Bytes want = library_file(dir, type, fp);
            // Longer than the 128-byte FLIC header, so the comparison below cannot pass on two
            // empty files.
            ASSERT_GT(want.size(), 128u);
            std::string target = dir.file("a.flc"), file, why;
            Output out;
            ASSERT_TRUE(output_begin(&out, OUT_FILE, target, false, {}, 0, &file, &why)) << why;
            AnimationJob job = job_of(type, fp, threads);
            // Starts at 0, so a summary that is never called fails the size check.
            uint64_t said = 0;
            job.summary = [&said](uint64_t bytes) {
                said = bytes;
                return std::string("written");
            };
            Verbosity was = verbosity;
            verbosity = NORMAL;
            EXPECT_EQ(write_animation(&out, job), EXIT_OK);
            verbosity = was;
            EXPECT_EQ(read_all(target), want);
            EXPECT_EQ(said, want.size()) << "the size of the file, the header counted once";
            EXPECT_EQ(dir.names(), std::vector<std::string>{"a.flc"});
        }
}

// Standard output cannot seek: the file comes out whole at the end, with
// the same bytes.
TEST(AnimationFile, StandardOutputGetsTheSameBytes)
{
    const std::vector<fb::Bytes> fp = frames_and_palettes();
    fb::TempDir dir;
    fb::Bytes want = library_file(dir, FLIC_TYPE_FLC, fp);
    std::string path = dir.file("stdout");
    // Text still buffered in stdout would otherwise be flushed into the file once the descriptor
    // is redirected.
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(saved, 0);
    ASSERT_GE(fd, 0);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    // The type stays at its default, which has to be FLC for the bytes to match.
    AnimationParams params;
    params.width = W;
    params.height = H;
    params.delay_ms = 60;
    AnimationFile f;
    std::string why;
    bool ok = animation_start(&f, STDOUT_FILENO, params, &why);
    for (size_t i = 0; ok && i + 1 < fp.size(); i += 2) {
        ok = animation_add(&f, fp[i].data(), fp[i + 1].data(), &why);
        EXPECT_EQ(f.bytes, 0u) << "nothing goes out before the end";
    }
    ok = ok && animation_finish(&f, &why);
    // Put back before ok is checked, so that a failure of those checks is not printed into the
    // file under test.
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_TRUE(ok) << why;
    EXPECT_EQ(read_all(path), want);
    EXPECT_EQ(f.bytes, want.size());
}

TEST(AnimationFile, FailuresAreSaidAndLeaveNothing)
{
    const std::vector<fb::Bytes> fp = frames_and_palettes();
    struct Case {
        const char *what;
        int width;        // of the params
        size_t add_then;  // frames the job adds before it gives up
        const char *said; // after the target's name
    } cases[] = {
        {"a size the encoder refuses", 0, 3, "invalid argument"},
        {"a job that stops after a frame", W, 1, "the job's own reason"},
        {"a job that stops before any frame", W, 0, "the job's own reason"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fb::TempDir dir;
        std::string target = dir.file("a.flc"), file, why;
        // On the heap so that it can be destroyed before the folder is listed.
        std::unique_ptr<Output> out(new Output);
        ASSERT_TRUE(output_begin(out.get(), OUT_FILE, target, false, {}, 0, &file, &why)) << why;
        AnimationJob job = job_of(FLIC_TYPE_FLC, fp, -1);
        // Only the parameter changes; the buffers still hold 7 x 5 pixels.
        job.params.width = c.width;
        size_t add_then = c.add_then;
        // When an add fails, this returns without a complaint of its own. With width 0 the one
        // expected message is the encoder's, so the complaint below must not be reached.
        job.frames = [&fp, add_then, &target](AnimationFrames &frames) {
            for (size_t i = 0; i < add_then; i++)
                if (!frames.add(fp[2 * i].data(), fp[2 * i + 1].data()))
                    return false;
            complain(target, "the job's own reason");
            return false;
        };
        std::vector<std::string> messages;
        message_capture = &messages;
        EXPECT_EQ(write_animation(out.get(), job), EXIT_BAD);
        // Reset before the vector it points to goes out of scope; the check above is an EXPECT, so
        // a failure still gets here.
        message_capture = nullptr;
        // Compares the whole list, so a second message about the same failure fails the test as
        // well.
        EXPECT_EQ(messages, std::vector<std::string>{target + ": " + c.said});
        out.reset(); // as the command returns
        EXPECT_EQ(dir.names(), std::vector<std::string>{}) << "nothing of the run is left";
    }
}

TEST(AnimationFile, AFullDeviceIsSaidAsSuch)
{
    // Each write to this device fails with ENOSPC, and systems without it skip the test.
    int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        GTEST_SKIP() << "no /dev/full here";
    const std::vector<fb::Bytes> fp = frames_and_palettes();
    AnimationParams params;
    params.width = W;
    params.height = H;
    AnimationFile f;
    std::string why;
    // The chain stops at the first step that fails, so why keeps that step's reason, whichever
    // step meets the full device.
    bool ok = animation_start(&f, fd, params, &why) &&
              animation_add(&f, fp[0].data(), fp[1].data(), &why) && animation_finish(&f, &why);
    close(fd);
    EXPECT_FALSE(ok);
    EXPECT_EQ(why, "no space left on device");
}

} // namespace
