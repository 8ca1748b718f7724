// What the formats of the export share.
#include "tools/core/export_format.h"

// Without a hole or a previous picture, `blend` stays as the caller set it. With `small`, a
// blended result of 900 bytes loses to a plain one of 850, which clears `blend`; a tie or a failed
// second try keeps the first.
void compress_region(const ExportPicture *prev, const ExportPicture &pic, int w, const Rect &r,
                     int bpp, const uint8_t *hole, bool small, const Compress &compress,
                     bool *blend, TaskResult *res)
{
    std::vector<uint8_t> region;
    if (hole && prev)
        *blend = region_with_holes(*prev, pic, w, r, bpp, hole, &region);
    else
        region_of(pic, w, r, bpp, &region);
    res->ok = compress(region, &res->bytes, &res->why);
    if (!res->ok || !small || !*blend)
        return;
    std::vector<uint8_t> plain;
    region_of(pic, w, r, bpp, &region);
    if (compress(region, &plain, &res->why) && plain.size() < res->bytes.size()) {
        res->bytes.swap(plain);
        *blend = false;
    }
}
