#include "tools/core/apng.h"

#include <string.h>

#include <numeric>

#include "tools/core/png.h"

void apng_start(const ApngHeader &h, std::vector<uint8_t> *out)
{
    out->insert(out->end(), PNG_SIGNATURE, PNG_SIGNATURE + 8);
    ihdr(out, h.width, h.height, h.indexed);
    apng_actl(h.frames, h.plays, out);
    if (h.indexed)
        chunk(out, "PLTE", h.rgb, 768);
    if (h.keyed && h.indexed) {
        // Entries up to the key: all opaque but the key.
        std::vector<uint8_t> alpha((size_t)h.key_index + 1, 255);
        alpha[h.key_index] = 0;
        chunk(out, "tRNS", alpha);
    } else if (h.keyed) {
        std::vector<uint8_t> rgb;
        for (int i = 0; i < 3; i++)
            put16(&rgb, h.key_rgb[i]);
        chunk(out, "tRNS", rgb);
    }
}

void apng_actl(uint32_t frames, uint32_t plays, std::vector<uint8_t> *out)
{
    std::vector<uint8_t> actl;
    put32(&actl, frames);
    put32(&actl, plays);
    chunk(out, "acTL", actl);
}

void apng_frame(const ApngFrame &f, bool first, uint32_t *sequence, std::vector<uint8_t> *out)
{
    std::vector<uint8_t> fctl;
    put32(&fctl, (*sequence)++);
    put32(&fctl, (uint32_t)f.width);
    put32(&fctl, (uint32_t)f.height);
    put32(&fctl, (uint32_t)f.x);
    put32(&fctl, (uint32_t)f.y);
    // The exact fraction (2/70 s), reduced where its parts need it to fit
    // 16 bits; a time too long even then is given in hundredths.
    uint32_t num = f.delay_num, den = f.delay_den ? f.delay_den : 1000;
    uint32_t g = std::gcd(num, den);
    if (g > 1 && (num > 65535 || den > 65535)) {
        num /= g;
        den /= g;
    }
    if (num <= 65535 && den <= 65535) {
        put16(&fctl, (uint16_t)num);
        put16(&fctl, (uint16_t)den);
    } else {
        uint64_t cs = ((uint64_t)num * 100 + den / 2) / den;
        put16(&fctl, (uint16_t)(cs > 65535 ? 65535 : cs));
        put16(&fctl, 100);
    }
    fctl.push_back(0);               // dispose: leave the picture as it is
    fctl.push_back(f.blend ? 1 : 0); // blend: over what was there, or replacing it
    chunk(out, "fcTL", fctl);
    if (first) {
        chunk(out, "IDAT", f.zdata);
        return;
    }
    // fdAT: the sequence number, then the data; split to keep chunks modest.
    const size_t piece = 1u << 20;
    for (size_t off = 0; off < f.zdata.size() || off == 0; off += piece) {
        size_t n = f.zdata.size() - off < piece ? f.zdata.size() - off : piece;
        std::vector<uint8_t> d;
        d.reserve(n + 4);
        put32(&d, (*sequence)++);
        d.insert(d.end(), f.zdata.begin() + (long)off, f.zdata.begin() + (long)(off + n));
        chunk(out, "fdAT", d);
        if (n == 0)
            break;
    }
}

void apng_end(std::vector<uint8_t> *out)
{
    chunk(out, "IEND", nullptr, 0);
}
