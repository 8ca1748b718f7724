/*
 * Feeds frames to the library's encoder and sends its bytes to a descriptor through two callbacks,
 * which get the AnimationFile as their user pointer and keep its position and size. The order is
 * animation_start, animation_add for each frame, then animation_finish. write_animation runs that
 * order for a whole job on a newly created file, and commits the output only once the finish and
 * the close have both succeeded.
 */
#include "tools/core/animation_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "tools/core/files.h"
#include "tools/core/messages.h"
#include "tools/core/stdout.h"
#include "tools/core/text.h"

namespace
{

int64_t write_out(void *user, const void *buf, size_t size)
{
    AnimationFile *f = (AnimationFile *)user;
    bool ok = f->fd == STDOUT_FILENO ? out_write(buf, size)
                                     : write_all(f->fd, (const uint8_t *)buf, size);
    if (!ok)
        return -1;
    f->pos += size;
    // The size is the furthest point reached: after 5000 bytes, a seek to 0 and 128 bytes
    // rewritten, pos is 128 and bytes stays 5000.
    if (f->pos > f->bytes)
        f->bytes = f->pos;
    return (int64_t)size;
}

// The encoder goes back once, to put the header in its place.
int seek_out(void *user, uint64_t offset)
{
    AnimationFile *f = (AnimationFile *)user;
    if (lseek(f->fd, (off_t)offset, SEEK_SET) != (off_t)offset)
        return -1;
    f->pos = offset;
    return 0;
}

} // namespace

AnimationFile::~AnimationFile()
{
    flic_encoder_close(e);
}

bool animation_start(AnimationFile *f, int fd, const AnimationParams &params, std::string *why)
{
    flic_encoder_close(f->e);
    // Cleared so that the destructor does not close the old encoder again if creating the new one
    // fails.
    f->e = nullptr;
    f->fd = fd;
    f->pos = f->bytes = 0;
    flic_write_io io{};
    io.struct_size = sizeof io;
    io.write = write_out;
    io.seek = fd == STDOUT_FILENO ? nullptr : seek_out;
    io.user = f;
    int sys = 0;
    int r = flic_encoder_create_io(&f->e, &io, params.type, params.width, params.height,
                                   params.delay_ms, &sys);
    if (r != FLIC_OK) {
        *why = result_text(r, sys);
        return false;
    }
    // Only a negative result is a failure here, unlike the other calls, which compare with
    // FLIC_OK.
    if (params.threads >= 0 && (r = flic_encoder_set_threads(f->e, params.threads)) < 0) {
        *why = encoder_failure(f->e, r);
        return false;
    }
    return true;
}

bool animation_add(AnimationFile *f, const uint8_t *pixels, const uint8_t rgb[768],
                   std::string *why)
{
    int r = flic_encoder_add_frame(f->e, pixels, rgb);
    if (r != FLIC_OK)
        *why = encoder_failure(f->e, r);
    return r == FLIC_OK;
}

bool animation_finish(AnimationFile *f, std::string *why)
{
    int r = flic_encoder_finish(f->e);
    if (r != FLIC_OK)
        *why = encoder_failure(f->e, r);
    return r == FLIC_OK;
}

bool AnimationFrames::add(const uint8_t *pixels, const uint8_t rgb[768])
{
    if (failed_)
        return false;
    std::string why;
    if (!animation_add(f_, pixels, rgb, &why)) {
        complain(target_, why);
        failed_ = true;
    }
    return !failed_;
}

namespace
{

// Writes the job's frames to `fd`; false after saying why. *bytes gets the
// file's size.
bool write_frames(int fd, const AnimationJob &job, const std::string &target, uint64_t *bytes)
{
    AnimationFile f;
    std::string why;
    if (!animation_start(&f, fd, job.params, &why)) {
        complain(target, why);
        return false;
    }
    AnimationFrames frames(&f, target);
    // Nothing is said here, as the callback or add already has; failed() catches a callback that
    // returns true in spite of a failed add.
    if (!job.frames(frames) || frames.failed())
        return false;
    if (!animation_finish(&f, &why)) {
        complain(target, why);
        return false;
    }
    *bytes = f.bytes;
    return true;
}

} // namespace

int write_animation(Output *out, const AnimationJob &job)
{
    const std::string &target = out->target;
    int fd = open(output_file_path(*out).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return complain(target, reason(errno));
    uint64_t bytes = 0;
    bool ok = write_frames(fd, job, target, &bytes);
    // The descriptor is closed in either case, but a close error is said only when no earlier
    // failure was.
    if (close(fd) != 0 && ok)
        return complain(target, reason(errno));
    if (!ok)
        return EXIT_BAD;
    std::string why;
    if (!output_commit(out, 0, &why))
        return complain(target, why);
    // The file is already committed here, so a failed summary changes only the exit status.
    if (job.summary && verbosity >= NORMAL &&
        !out_text(printable(target) + ": " + job.summary(bytes) + "\n"))
        return EXIT_BAD;
    return EXIT_OK;
}
