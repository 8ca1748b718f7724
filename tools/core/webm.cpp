#include "tools/core/webm.h"

#include <string.h>

namespace
{

typedef std::vector<uint8_t> Bytes;

// Element IDs, with their length marker bits as they are written.
enum : uint32_t {
    EBML = 0x1A45DFA3,
    EBML_VERSION = 0x4286,
    EBML_READ_VERSION = 0x42F7,
    EBML_MAX_ID_LENGTH = 0x42F2,
    EBML_MAX_SIZE_LENGTH = 0x42F3,
    DOC_TYPE = 0x4282,
    DOC_TYPE_VERSION = 0x4287,
    DOC_TYPE_READ_VERSION = 0x4285,
    SEGMENT = 0x18538067,
    INFO = 0x1549A966,
    TIMECODE_SCALE = 0x2AD7B1,
    DURATION = 0x4489,
    MUXING_APP = 0x4D80,
    WRITING_APP = 0x5741,
    TRACKS = 0x1654AE6B,
    TRACK_ENTRY = 0xAE,
    TRACK_NUMBER = 0xD7,
    TRACK_UID = 0x73C5,
    TRACK_TYPE = 0x83,
    FLAG_LACING = 0x9C,
    CODEC_ID = 0x86,
    CODEC_PRIVATE = 0x63A2,
    VIDEO = 0xE0,
    PIXEL_WIDTH = 0xB0,
    PIXEL_HEIGHT = 0xBA,
    COLOUR = 0x55B0,
    MATRIX = 0x55B1,
    BITS_PER_CHANNEL = 0x55B2,
    CHROMA_SUB_HORZ = 0x55B3,
    CHROMA_SUB_VERT = 0x55B4,
    RANGE = 0x55B9,
    TRANSFER = 0x55BA,
    PRIMARIES = 0x55BB,
    CUES = 0x1C53BB6B,
    CUE_POINT = 0xBB,
    CUE_TIME = 0xB3,
    CUE_TRACK_POSITIONS = 0xB7,
    CUE_TRACK = 0xF7,
    CUE_CLUSTER_POSITION = 0xF1,
    CLUSTER = 0x1F43B675,
    TIMECODE = 0xE7,
    SIMPLE_BLOCK = 0xA3,
    BLOCK_GROUP = 0xA0,
    BLOCK = 0xA1,
    BLOCK_DURATION = 0x9B,
};

void put_id(Bytes *o, uint32_t id)
{
    int n = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
    for (int i = n - 1; i >= 0; i--)
        o->push_back((uint8_t)(id >> (8 * i)));
}

// An element size as a variable-length integer, in `len` bytes (0: the fewest).
void put_size(Bytes *o, uint64_t size, int len = 0)
{
    if (!len)
        for (len = 1; len < 8 && size >= ((uint64_t)1 << (7 * len)) - 1; len++) {
        }
    uint64_t v = size | (uint64_t)1 << (7 * len);
    for (int i = len - 1; i >= 0; i--)
        o->push_back((uint8_t)(v >> (8 * i)));
}

void put_master(Bytes *o, uint32_t id, const Bytes &body)
{
    put_id(o, id);
    put_size(o, body.size());
    o->insert(o->end(), body.begin(), body.end());
}

// An unsigned integer in the fewest bytes, or in exactly `len`.
void put_uint(Bytes *o, uint32_t id, uint64_t v, int len = 0)
{
    if (!len)
        for (len = 1; len < 8 && v >> (8 * len); len++) {
        }
    put_id(o, id);
    put_size(o, (uint64_t)len);
    for (int i = len - 1; i >= 0; i--)
        o->push_back((uint8_t)(v >> (8 * i)));
}

void put_string(Bytes *o, uint32_t id, const char *s)
{
    put_id(o, id);
    put_size(o, strlen(s));
    o->insert(o->end(), s, s + strlen(s));
}

void put_double(Bytes *o, uint32_t id, double d)
{
    uint64_t v;
    memcpy(&v, &d, 8);
    put_id(o, id);
    put_size(o, 8);
    for (int i = 7; i >= 0; i--)
        o->push_back((uint8_t)(v >> (8 * i)));
}

// A block's head: track 1, the time from the cluster's, the flags.
void put_block(Bytes *o, uint32_t id, const Bytes &frame, int16_t rel, uint8_t flags)
{
    put_id(o, id);
    put_size(o, frame.size() + 4);
    o->push_back(0x81);
    o->push_back((uint8_t)((uint16_t)rel >> 8));
    o->push_back((uint8_t)rel);
    o->push_back(flags);
    o->insert(o->end(), frame.begin(), frame.end());
}

struct Frame {
    Bytes data;
    uint64_t ms = 0;
    bool key = false;
};

} // namespace

struct WebmMux {
    WebmVideo video;
    std::vector<Bytes> clusters;      // each one's whole element
    std::vector<uint64_t> cluster_ms; // and its time
    std::vector<bool> cluster_key;    // and whether it starts with a key frame
    Bytes open;                       // the blocks of the cluster being filled
    uint64_t open_ms = 0;
    bool have_open = false, open_key = false, pending = false;
    Frame last; // held back: the last frame is written with its duration
};

namespace
{

void close_cluster(WebmMux *m)
{
    if (!m->have_open)
        return;
    Bytes body;
    put_uint(&body, TIMECODE, m->open_ms);
    body.insert(body.end(), m->open.begin(), m->open.end());
    Bytes c;
    put_master(&c, CLUSTER, body);
    m->clusters.push_back(std::move(c));
    m->cluster_ms.push_back(m->open_ms);
    m->cluster_key.push_back(m->open_key);
    m->open.clear();
    m->have_open = false;
}

// Writes a frame into the open cluster; a key frame, or a time too far
// from the cluster's for a block's 16 bits, starts a new one.
void place(WebmMux *m, const Frame &f, bool with_duration, uint64_t duration)
{
    if (!m->have_open || f.key || f.ms - m->open_ms > 32767) {
        close_cluster(m);
        m->open_ms = f.ms;
        m->open_key = f.key;
        m->have_open = true;
    }
    int16_t rel = (int16_t)(f.ms - m->open_ms);
    if (!with_duration) {
        put_block(&m->open, SIMPLE_BLOCK, f.data, rel, f.key ? 0x80 : 0);
        return;
    }
    Bytes group;
    put_block(&group, BLOCK, f.data, rel, 0);
    put_uint(&group, BLOCK_DURATION, duration);
    put_master(&m->open, BLOCK_GROUP, group);
}

Bytes head()
{
    Bytes ebml, out;
    put_uint(&ebml, EBML_VERSION, 1);
    put_uint(&ebml, EBML_READ_VERSION, 1);
    put_uint(&ebml, EBML_MAX_ID_LENGTH, 4);
    put_uint(&ebml, EBML_MAX_SIZE_LENGTH, 8);
    put_string(&ebml, DOC_TYPE, "webm");
    put_uint(&ebml, DOC_TYPE_VERSION, 4);
    put_uint(&ebml, DOC_TYPE_READ_VERSION, 2);
    put_master(&out, EBML, ebml);
    return out;
}

// Info and Tracks: the time unit (1 ms), the length, and the track.
Bytes info_and_tracks(const WebmVideo &v, uint64_t end_ms)
{
    Bytes info, out;
    put_uint(&info, TIMECODE_SCALE, 1000000);
    put_double(&info, DURATION, (double)end_ms);
    put_string(&info, MUXING_APP, "flic");
    put_string(&info, WRITING_APP, "flic");
    put_master(&out, INFO, info);

    Bytes colour, video, entry, tracks;
    put_uint(&colour, MATRIX, (uint64_t)v.matrix);
    put_uint(&colour, BITS_PER_CHANNEL, 8);
    put_uint(&colour, CHROMA_SUB_HORZ, v.subsampled ? 1 : 0);
    put_uint(&colour, CHROMA_SUB_VERT, v.subsampled ? 1 : 0);
    put_uint(&colour, RANGE, (uint64_t)v.range);
    put_uint(&colour, TRANSFER, (uint64_t)v.transfer);
    put_uint(&colour, PRIMARIES, (uint64_t)v.primaries);
    put_uint(&video, PIXEL_WIDTH, (uint64_t)v.width);
    put_uint(&video, PIXEL_HEIGHT, (uint64_t)v.height);
    put_master(&video, COLOUR, colour);
    put_uint(&entry, TRACK_NUMBER, 1);
    put_uint(&entry, TRACK_UID, 1);
    put_uint(&entry, TRACK_TYPE, 1);
    put_uint(&entry, FLAG_LACING, 0);
    put_string(&entry, CODEC_ID, v.codec);
    if (!v.codec_private.empty())
        put_master(&entry, CODEC_PRIVATE, v.codec_private);
    put_master(&entry, VIDEO, video);
    put_master(&tracks, TRACK_ENTRY, entry);
    put_master(&out, TRACKS, tracks);
    return out;
}

// The cues: the time and place of each cluster that starts with a key frame. Places are written in
// 8 bytes so that the cues' own size does not depend on them.
Bytes cues(const WebmMux &m, uint64_t first_cluster)
{
    Bytes body, out;
    uint64_t at = first_cluster;
    for (size_t i = 0; i < m.clusters.size(); at += m.clusters[i].size(), i++) {
        if (!m.cluster_key[i])
            continue;
        Bytes pos, point;
        put_uint(&pos, CUE_TRACK, 1);
        put_uint(&pos, CUE_CLUSTER_POSITION, at, 8);
        put_uint(&point, CUE_TIME, m.cluster_ms[i]);
        put_master(&point, CUE_TRACK_POSITIONS, pos);
        put_master(&body, CUE_POINT, point);
    }
    put_master(&out, CUES, body);
    return out;
}

} // namespace

WebmMux *webm_start(const WebmVideo &video)
{
    WebmMux *m = new WebmMux;
    m->video = video;
    return m;
}

void webm_add(WebmMux *m, const uint8_t *data, size_t size, uint64_t ms, bool key)
{
    if (m->pending)
        place(m, m->last, false, 0);
    m->last.data.assign(data, data + size);
    m->last.ms = ms;
    m->last.key = key;
    m->pending = true;
}

void webm_finish(WebmMux *m, uint64_t end_ms, std::vector<uint8_t> *out)
{
    if (m->pending)
        place(m, m->last, true, end_ms > m->last.ms ? end_ms - m->last.ms : 1);
    m->pending = false;
    close_cluster(m);
    Bytes start = info_and_tracks(m->video, end_ms);
    // Cue places count from the start of the segment's data.
    Bytes sized = cues(*m, 0);
    Bytes index = cues(*m, start.size() + sized.size());
    uint64_t size = start.size() + index.size();
    for (const Bytes &c : m->clusters)
        size += c.size();
    *out = head();
    put_id(out, SEGMENT);
    put_size(out, size, 8);
    out->insert(out->end(), start.begin(), start.end());
    out->insert(out->end(), index.begin(), index.end());
    for (const Bytes &c : m->clusters)
        out->insert(out->end(), c.begin(), c.end());
}

void webm_free(WebmMux *m)
{
    delete m;
}

namespace
{

// The bits of an AV1 header, first bit first; reading past the end gives 0s
// and marks it.
struct Bits {
    const uint8_t *p;
    size_t size, at = 0;
    bool over = false;

    uint32_t f(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; i++, at++) {
            if (at >= 8 * size)
                over = true;
            v = v << 1 | (over ? 0 : (p[at >> 3] >> (7 - (at & 7)) & 1));
        }
        return v;
    }
    void uvlc()
    {
        int zeros = 0;
        while (!over && !f(1))
            zeros++;
        if (zeros < 32)
            f(zeros);
    }
};

// The profile, the first operating point's level and tier and the colour
// format of a sequence header's payload, as the record's bytes 1 and 2.
bool av1_sequence(const uint8_t *p, size_t size, uint8_t *one, uint8_t *two)
{
    Bits b{p, size};
    uint32_t profile = b.f(3);
    b.f(1); // still picture
    bool reduced = b.f(1);
    uint32_t level = 0, tier = 0;
    if (reduced) {
        level = b.f(5);
    } else {
        bool decoder_model = false;
        uint32_t delay_bits = 0;
        if (b.f(1)) { // timing info
            b.f(32);
            b.f(32);
            if (b.f(1))
                b.uvlc();
            decoder_model = b.f(1);
            if (decoder_model) {
                delay_bits = b.f(5) + 1;
                b.f(32);
                b.f(10);
            }
        }
        bool display_delay = b.f(1);
        uint32_t points = b.f(5) + 1;
        for (uint32_t i = 0; i < points; i++) {
            b.f(12);
            uint32_t l = b.f(5), t = l > 7 ? b.f(1) : 0;
            if (i == 0)
                level = l, tier = t;
            if (decoder_model && b.f(1)) {
                b.f((int)delay_bits);
                b.f((int)delay_bits);
                b.f(1);
            }
            if (display_delay && b.f(1))
                b.f(4);
        }
    }
    int wbits = (int)b.f(4) + 1, hbits = (int)b.f(4) + 1;
    b.f(wbits);
    b.f(hbits);
    if (!reduced && b.f(1)) { // frame id numbers
        b.f(4);
        b.f(3);
    }
    b.f(3); // 128x128 superblocks, filter intra, intra edge filter
    if (!reduced) {
        b.f(4); // interintra, masked compound, warped motion, dual filter
        bool order_hint = b.f(1);
        if (order_hint)
            b.f(2);
        uint32_t screen = b.f(1) ? 2 : b.f(1);
        if (screen && !b.f(1))
            b.f(1);
        if (order_hint)
            b.f(3);
    }
    b.f(3); // superres, cdef, restoration
    uint32_t high = b.f(1), twelve = profile == 2 && high ? b.f(1) : 0;
    uint32_t mono = profile == 1 ? 0 : b.f(1);
    uint32_t primaries = 2, transfer = 2, matrix = 2;
    if (b.f(1)) {
        primaries = b.f(8);
        transfer = b.f(8);
        matrix = b.f(8);
    }
    uint32_t sx = 1, sy = 1, position = 0;
    if (mono) {
        b.f(1);
    } else if (primaries == 1 && transfer == 13 && matrix == 0) {
        sx = sy = 0;
    } else {
        b.f(1); // range
        if (profile == 1) {
            sx = sy = 0;
        } else if (profile == 2) {
            sy = 0;
            if (twelve) {
                sx = b.f(1);
                sy = sx ? b.f(1) : 0;
            }
        }
        if (sx && sy)
            position = b.f(2);
    }
    if (b.over || profile > 2)
        return false;
    *one = (uint8_t)(profile << 5 | level);
    *two =
        (uint8_t)(tier << 7 | high << 6 | twelve << 5 | mono << 4 | sx << 3 | sy << 2 | position);
    return true;
}

} // namespace

size_t webm_av1_delimiters(const uint8_t *frame, size_t size)
{
    size_t at = 0;
    // A delimiter has no payload: its header (type 2 with a size field),
    // an extension byte perhaps, and a size of 0.
    while (at < size && (frame[at] & 0xFA) == 0x12) {
        size_t n = frame[at] & 4 ? 3 : 2;
        if (size - at < n || frame[at + n - 1] != 0)
            break;
        at += n;
    }
    return at;
}

bool webm_av1_config(const uint8_t *frame, size_t size, std::vector<uint8_t> *out)
{
    // The frame's OBUs: a header byte (its type in bits 6-3, an extension
    // byte when bit 2 is set, a size when bit 1 is), then the payload.
    for (size_t at = 0; at < size;) {
        size_t start = at;
        uint8_t h = frame[at++];
        if (h & 4)
            at++;
        uint64_t len = size - (at < size ? at : size);
        if (h & 2) {
            len = 0;
            for (int i = 0;; i++) {
                if (at >= size || i == 8)
                    return false;
                uint8_t c = frame[at++];
                len |= (uint64_t)(c & 0x7F) << (7 * i);
                if (!(c & 0x80))
                    break;
            }
        }
        if (at > size || len > size - at)
            return false;
        uint8_t one, two;
        if ((h >> 3 & 15) == 1) { // the sequence header
            if (!av1_sequence(frame + at, (size_t)len, &one, &two))
                return false;
            *out = {0x81, one, two, 0};
            out->insert(out->end(), frame + start, frame + at + len);
            return true;
        }
        at += len;
    }
    return false;
}
