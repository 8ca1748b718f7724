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

    // sRGB pictures carried with the BT.601 matrix at full range, as the
    // encoder is told too.
    Bytes colour, video, entry, tracks;
    put_uint(&colour, MATRIX, 6);
    put_uint(&colour, BITS_PER_CHANNEL, 8);
    put_uint(&colour, CHROMA_SUB_HORZ, v.subsampled ? 1 : 0);
    put_uint(&colour, CHROMA_SUB_VERT, v.subsampled ? 1 : 0);
    put_uint(&colour, RANGE, 2);
    put_uint(&colour, TRANSFER, 13);
    put_uint(&colour, PRIMARIES, 1);
    put_uint(&video, PIXEL_WIDTH, (uint64_t)v.width);
    put_uint(&video, PIXEL_HEIGHT, (uint64_t)v.height);
    put_master(&video, COLOUR, colour);
    put_uint(&entry, TRACK_NUMBER, 1);
    put_uint(&entry, TRACK_UID, 1);
    put_uint(&entry, TRACK_TYPE, 1);
    put_uint(&entry, FLAG_LACING, 0);
    put_string(&entry, CODEC_ID, "V_VP9");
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
