// FLC and FLI files written by the library's encoder, in two sizes:
// - AnimationFile: the encoder writing to a file descriptor (a file, or
//   standard output, which cannot seek: the file is then held in memory
//   and written at the end), frame by frame, for a caller that owns the
//   output (the export);
// - write_animation: a whole job into an Output begun as an OUT_FILE: the
//   frames added, the file finished and committed under its name, and a
//   summary line. Failures are said against the output's target, and leave
//   the target as it was.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

#include "tools/core/output.h"
#include <libflic.h>

struct AnimationParams {
    uint16_t type = FLIC_TYPE_FLC;
    int width = 0, height = 0;
    uint32_t delay_ms = 0;
    int threads = -1; // threads that build frames (0: one per processor); -1: the library's default
};

// One animation on its way out. It stays where it is once started (the
// encoder writes through its address); destroying it drops an unfinished
// animation. The descriptor stays the caller's.
struct AnimationFile {
    AnimationFile() = default;
    AnimationFile(const AnimationFile &) = delete;
    AnimationFile &operator=(const AnimationFile &) = delete;
    ~AnimationFile();

    flic_encoder *e = nullptr;
    int fd = -1;
    uint64_t pos = 0;   // where the next byte goes
    uint64_t bytes = 0; // the size of what was written
};

// `fd`: the file to write, empty and at its start (STDOUT_FILENO: standard
// output). False with *why.
bool animation_start(AnimationFile *f, int fd, const AnimationParams &params, std::string *why);
// `pixels`: width x height indices; `rgb`: 256 entries of 8-bit red, green
// and blue.
bool animation_add(AnimationFile *f, const uint8_t *pixels, const uint8_t rgb[768],
                   std::string *why);
// Writes the ring frame and the header; f->bytes is then the file's size.
bool animation_finish(AnimationFile *f, std::string *why);

// Where a job's frames go: each add hands one frame to the encoder. The
// first failure is said, and every add after it fails at once.
class AnimationFrames
{
  public:
    AnimationFrames(AnimationFile *f, const std::string &target) : f_(f), target_(target) {}
    bool add(const uint8_t *pixels, const uint8_t rgb[768]);
    bool failed() const { return failed_; }

  private:
    AnimationFile *f_;
    const std::string &target_;
    bool failed_ = false;
};

struct AnimationJob {
    AnimationParams params;
    // Adds every frame; false to stop, after saying why.
    std::function<bool(AnimationFrames &)> frames;
    // What the summary says after "TARGET: ", given the file's size in
    // bytes; none when empty (and with -q).
    std::function<std::string(uint64_t bytes)> summary;
};

// Writes the animation into `out`, begun as an OUT_FILE, and commits it.
// Returns the exit status (EXIT_BAD after a failure, which is said).
int write_animation(Output *out, const AnimationJob &job);
