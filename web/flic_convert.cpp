// The converters' module (flic-convert.wasm): the tool's own export run and
// formats over the library, for the page's worker. One call converts a
// whole file held in the module's memory and leaves the result there; the
// worker is told of every frame done through the one function it imports.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/core/export_format.h"
#include "tools/core/export_frames.h"
#include "tools/core/exporter.h"
#include <libflic.h>

#define WASM_EXPORT extern "C" __attribute__((used, visibility("default")))

// The worker's: `done` of `count` frames are written.
extern "C" __attribute__((import_module("env"), import_name("fc_progress"))) void
fc_progress(uint32_t done, uint32_t count);

namespace
{

std::vector<uint8_t> result; // the latest conversion's file
std::string failure;         // why the latest conversion failed

// The formats this module writes, by the names the worker uses.
struct Kind {
    const char *name, *title;
    std::unique_ptr<ExportFormat> (*make)(const ExportSettings &);
};
const Kind kinds[] = {
    {"gif", "GIF", make_gif_export},
    {"apng", "animated PNG", make_apng_export},
};

} // namespace

// Converts the `size` bytes at `data` (the caller keeps them) into the
// format named `kind`, played `loop` times (0: for ever), each pixel made
// a block of `scale` x `scale`. Returns the size of the file (fc_result
// has it), or -1 when it failed (fc_error says why).
WASM_EXPORT int32_t fc_convert(const char *kind, const uint8_t *data, size_t size, uint32_t loop,
                               uint32_t scale)
{
    std::vector<uint8_t>().swap(result);
    failure.clear();
    const Kind *k = nullptr;
    for (const Kind &c : kinds)
        if (strcmp(c.name, kind) == 0)
            k = &c;
    if (!k) {
        failure = std::string("no format \"") + kind + "\" here";
        return -1;
    }
    if (scale < 1 || scale > 64) {
        failure = "the scale is a whole number from 1 to 64";
        return -1;
    }
    ExportSettings s;
    s.loop = loop;
    s.scale.factor = scale;
    flic_decoder *d = nullptr, *again = nullptr;
    int r = flic_decoder_open_memory(&d, data, size, nullptr, nullptr);
    if (r == FLIC_OK)
        r = flic_decoder_open_memory(&again, data, size, nullptr, nullptr);
    bool ok = false;
    if (r != FLIC_OK) {
        failure = flic_result_string(r);
    } else {
        std::unique_ptr<ExportFormat> format = k->make(s);
        ok = export_to_memory(
            s, d, again, format.get(), k->title, &result, &failure, nullptr,
            [](uint64_t done, uint64_t count) { fc_progress((uint32_t)done, (uint32_t)count); });
    }
    flic_decoder_close(d);
    flic_decoder_close(again);
    if (!ok || result.size() > INT32_MAX) {
        std::vector<uint8_t>().swap(result);
        if (ok)
            failure = "the file would be larger than 2 GB";
        return -1;
    }
    return (int32_t)result.size();
}

// The latest conversion's file, fc_convert's result bytes long.
WASM_EXPORT const uint8_t *fc_result(void)
{
    return result.data();
}

WASM_EXPORT const char *fc_error(void)
{
    return failure.c_str();
}

// Lets go of the latest conversion's file.
WASM_EXPORT void fc_release(void)
{
    std::vector<uint8_t>().swap(result);
}
