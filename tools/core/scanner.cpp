#include "tools/core/scanner.h"

#include <string.h>
#include <zlib.h>

#include <memory>

#include "tools/core/messages.h"
#include <libflic.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace
{

const uint16_t FRAME_WORD = 0xF1FA;
const size_t HEAD = 128, FRAME_HEAD = 16;
const size_t LOOK = 64 << 10;   // bytes after a candidate held for its first look
const size_t PIECE = 128 << 10; // bytes read at a time: searched while still in the cache
const size_t WINDOW = 1 << 20;  // the window over the input
const size_t BACK = 256;        // bytes before the search kept: a header before a frame word
const uint64_t MAX_PIXELS = 64u << 20;

uint16_t le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// What is left of `left` bytes after k of them (UINT64_MAX stays: not known).
uint64_t less(uint64_t left, uint64_t k)
{
    return left == UINT64_MAX ? left : left > k ? left - k : 0;
}

bool is_type(uint16_t w)
{
    return w == FLIC_TYPE_FLI || w == FLIC_TYPE_FLC;
}

bool picture_ok(uint32_t w, uint32_t h)
{
    return w >= 1 && h >= 1 && w <= FLIC_MAX_SIDE && h <= FLIC_MAX_SIDE &&
           (uint64_t)w * h <= MAX_PIXELS;
}

// A frame header at p (avail bytes there), with `left` bytes of input from
// it (UINT64_MAX: not known): the frame word, and a size that fits.
bool frame_ok(const uint8_t *p, size_t avail, uint64_t left, uint32_t w, uint32_t h)
{
    if (avail < FRAME_HEAD)
        return false;
    uint32_t size = le32(p);
    uint64_t most = 4ull * w * h + 8ull * h + 65536 + FRAME_HEAD;
    return le16(p + 4) == FRAME_WORD && size >= FRAME_HEAD && size <= most &&
           (left == UINT64_MAX || size <= left);
}

// The second frame header, when the window holds it; true when it does not
// (the library's walk decides).
bool next_ok(const uint8_t *p, size_t avail, uint64_t left, uint32_t w, uint32_t h)
{
    uint32_t size = le32(p);
    if (size + FRAME_HEAD > avail)
        return true;
    return frame_ok(p + size, avail - size, less(left, size), w, h);
}

// The first look at a header at p: its fields, and its first frame.
bool header_ok(const uint8_t *p, size_t avail, uint64_t left, bool known)
{
    if (avail < HEAD + FRAME_HEAD)
        return false;
    uint32_t w = le16(p + 8), h = le16(p + 10);
    // A header whose type word was changed keeps its other fields: depth 8
    // is asked of it too, so that the bytes before a bare frame chain are
    // not taken for one.
    if (!picture_ok(w, h) || le16(p + 12) != 8)
        return false;
    size_t first = HEAD;
    if (known && le16(p + 4) == FLIC_TYPE_FLC && le32(p + 80))
        first = le32(p + 80);
    if (first + FRAME_HEAD > avail)
        return false;
    const uint8_t *f = p + first;
    // A prefix block (0xF100) may come before the first frame.
    if (known && (le16(f + 4) & 0xFF00) == 0xF100 && le16(f + 4) != FRAME_WORD)
        return le32(f) >= FRAME_HEAD;
    return frame_ok(f, avail - first, less(left, first), w, h) &&
           next_ok(f, avail - first, less(left, first), w, h);
}

// The input as the library reads it while a candidate is checked: the
// window where it holds the bytes, else the file or member opened again.
struct WindowInput {
    const uint8_t *win;
    uint64_t base;
    size_t len;
    const Address *where;
    std::unique_ptr<Stream> again;
    uint64_t pos = 0;
    std::string why;

    int64_t read(uint8_t *buf, size_t n)
    {
        if (pos >= base && pos < base + len) {
            size_t k = (size_t)(base + len - pos);
            k = k < n ? k : n;
            memcpy(buf, win + (pos - base), k);
            pos += k;
            return (int64_t)k;
        }
        if (!again && !(again = open_stream(*where, &why)))
            return -1;
        if (again->pos() != pos && !again->seek(pos))
            return -1;
        int64_t got = again->read(buf, n);
        if (got > 0)
            pos += (uint64_t)got;
        return got;
    }
};

int64_t window_read(void *user, void *buf, size_t n)
{
    return ((WindowInput *)user)->read((uint8_t *)buf, n);
}

int window_seek(void *user, uint64_t offset)
{
    ((WindowInput *)user)->pos = offset;
    return 0;
}

bool fli_chunks(flic_decoder *d)
{
    flic_chunk c[64];
    int64_t n = flic_decoder_chunks(d, 0, nullptr, c, 64, sizeof c[0]);
    for (int64_t i = 0; i < n && i < 64; i++)
        if (c[i].type == 11 || c[i].type == 12) // COLOR_64, LC: FLI's own chunks
            return true;
    return false;
}

// Whether the first frame decoded without damage.
bool first_frame_whole(flic_decoder *d)
{
    flic_frame f = {};
    f.struct_size = sizeof f;
    if (flic_decoder_next(d, nullptr, nullptr, &f) != FLIC_OK || f.partial)
        return false;
    for (size_t i = 0; i < flic_decoder_note_count(d); i++) {
        const flic_note *n = flic_decoder_note(d, i);
        if (n->damage && n->frame == 0)
            return false;
    }
    return true;
}

// A hash of the find's bytes, to know the same animation elsewhere.
uint64_t hash_bytes(WindowInput *in, uint64_t offset, uint64_t length)
{
    uLong crc = crc32(0, nullptr, 0), adler = adler32(0, nullptr, 0);
    std::vector<uint8_t> buf(1 << 16);
    in->pos = offset;
    while (length > 0) {
        int64_t n = in->read(buf.data(), length < buf.size() ? (size_t)length : buf.size());
        if (n <= 0)
            break;
        crc = crc32(crc, buf.data(), (uInt)n);
        adler = adler32(adler, buf.data(), (uInt)n);
        length -= (uint64_t)n;
    }
    return (uint64_t)crc << 32 | (adler & 0xFFFFFFFFu);
}

void describe(flic_decoder *d, const flic_span &span, const uint8_t *head, Find *f)
{
    const flic_info *i = flic_decoder_info(d);
    f->type = i->type;
    f->type_word = span.type_word;
    f->type_given = span.type_given;
    f->headerless = span.headerless;
    f->width = i->width;
    f->height = i->height;
    f->bytes = span.length;
    f->size_field = i->size_field;
    f->speed = i->speed;
    f->oframe2 = i->oframe2;
    if (head) {
        f->frames_declared = le16(head + 6);
        f->oframe1_field = le32(head + 80);
        f->oframe2_field = le32(head + 84);
    }
    while (flic_decoder_next(d, nullptr, nullptr, nullptr) == FLIC_OK) {
    }
    i = flic_decoder_info(d);
    f->frames = i->frames_found;
    f->ring = i->has_ring;
    f->seconds = (double)i->frames_found * i->delay_num / (i->delay_den ? i->delay_den : 1);
    f->damage = note_lines(d, 3).damage;
}

struct Scan {
    const Address *where;
    const ScanOptions *o;
    std::vector<Find> *finds;
    uint64_t size;           // of the input, UINT64_MAX when not known
    uint64_t skip_until = 0; // inside the latest find
    std::vector<uint8_t> buf;
    uint64_t base = 0; // input offset of buf[0]
    size_t len = 0;

    // Checks a candidate at input offset `at` with the library; flags and
    // type as flic_source takes them. Returns true for a find.
    bool confirm(uint64_t at, uint32_t flags, uint16_t type)
    {
        WindowInput in{buf.data(), base, len, where, nullptr, 0, std::string()};
        flic_io io = {sizeof io, window_read, window_seek, &in};
        flic_source src = {};
        src.struct_size = sizeof src;
        src.offset = at;
        src.flags = FLIC_SOURCE_CHAIN_END | flags;
        src.length = less(size, at) == UINT64_MAX ? 0 : less(size, at);
        src.type = type;
        src.width = o->width;
        src.height = o->height;
        flic_decoder *d = nullptr;
        if (flic_decoder_open_io_at(&d, &io, &src, nullptr, nullptr) != FLIC_OK)
            return false;
        // A variant read as FLC whose frames hold FLI's chunks is FLI.
        if (type && fli_chunks(d)) {
            flic_decoder_close(d);
            src.type = FLIC_TYPE_FLI;
            if (flic_decoder_open_io_at(&d, &io, &src, nullptr, nullptr) != FLIC_OK)
                return false;
        }
        std::unique_ptr<flic_decoder, void (*)(flic_decoder *)> own(d, flic_decoder_close);
        flic_span span = {};
        span.struct_size = sizeof span;
        flic_decoder_span(d, &span);
        uint32_t need = span.type_given ? 3 : 2;
        if (span.chain < need || !first_frame_whole(d))
            return false;
        Find f;
        f.where = *where;
        f.where.offset = at;
        f.where.has_offset = true;
        const uint8_t *head = at >= base && at + HEAD <= base + len && !span.headerless
                                  ? buf.data() + (at - base)
                                  : nullptr;
        describe(d, span, head, &f);
        f.hash = hash_bytes(&in, at, span.length) ^ span.length;
        finds->push_back(f);
        skip_until = at + span.length;
        return true;
    }

    uint64_t left(size_t i) const { return less(size, base + i); }

    // A type word at buf[i]: a header 4 bytes before it, or a frame header
    // 4 bytes before it (with a header 128 bytes before that, perhaps).
    void candidate(size_t i, size_t avail_end)
    {
        if (i < 4)
            return;
        size_t at = i - 4;
        uint16_t w = le16(buf.data() + i);
        if (is_type(w)) {
            if (base + at >= skip_until &&
                header_ok(buf.data() + at, avail_end - at, left(at), true))
                confirm(base + at, 0, 0);
            return;
        }
        if (at >= HEAD && base + at - HEAD >= skip_until) {
            const uint8_t *h = buf.data() + at - HEAD;
            if (!is_type(le16(h + 4)) &&
                header_ok(h, avail_end - (at - HEAD), left(at - HEAD), false) &&
                confirm(base + at - HEAD, 0, FLIC_TYPE_FLC))
                return;
        }
        if (o->headerless && base + at >= skip_until &&
            frame_ok(buf.data() + at, avail_end - at, left(at), o->width, o->height) &&
            next_ok(buf.data() + at, avail_end - at, left(at), o->width, o->height))
            confirm(base + at, FLIC_SOURCE_HEADERLESS, 0);
    }
};

} // namespace

bool variant_is_fli(flic_decoder *d)
{
    return fli_chunks(d);
}

#if defined(__x86_64__)
// The places among 32 where a type word begins, as bytes of 0xFF.
__attribute__((target("avx2"))) static inline __m256i words_avx2(const uint8_t *p)
{
    const __m256i af = _mm256_set1_epi8((char)0xAF), t11 = _mm256_set1_epi8(0x11),
                  t12 = _mm256_set1_epi8(0x12), fa = _mm256_set1_epi8((char)0xFA),
                  f1 = _mm256_set1_epi8((char)0xF1);
    __m256i lo = _mm256_loadu_si256((const __m256i *)p);
    __m256i hi = _mm256_loadu_si256((const __m256i *)(p + 1));
    __m256i file =
        _mm256_and_si256(_mm256_cmpeq_epi8(hi, af),
                         _mm256_or_si256(_mm256_cmpeq_epi8(lo, t11), _mm256_cmpeq_epi8(lo, t12)));
    __m256i frame = _mm256_and_si256(_mm256_cmpeq_epi8(hi, f1), _mm256_cmpeq_epi8(lo, fa));
    return _mm256_or_si256(file, frame);
}

// 32 bytes at a time, on processors that have AVX2. Returns where it
// stopped.
__attribute__((target("avx2"))) static size_t search_avx2(const uint8_t *p, size_t i, size_t to,
                                                          const std::function<void(size_t)> &f)
{
    // Two blocks a round; most rounds find nothing and test only once.
    for (; i + 64 <= to; i += 64) {
        __m256i a = words_avx2(p + i), b = words_avx2(p + i + 32);
        if (_mm256_testz_si256(_mm256_or_si256(a, b), _mm256_or_si256(a, b)))
            continue;
        uint64_t m = (uint32_t)_mm256_movemask_epi8(a) | (uint64_t)(uint32_t)_mm256_movemask_epi8(b)
                                                             << 32;
        while (m) {
            f(i + (size_t)__builtin_ctzll(m));
            m &= m - 1;
        }
    }
    return i;
}

static const bool have_avx2 = __builtin_cpu_supports("avx2");
#endif

void search_words(const uint8_t *p, size_t from, size_t to, const std::function<void(size_t)> &f)
{
    size_t i = from;
#if defined(__x86_64__)
    if (have_avx2)
        i = search_avx2(p, i, to, f);
#endif
#if defined(__SSE2__)
    const __m128i af = _mm_set1_epi8((char)0xAF), t11 = _mm_set1_epi8(0x11),
                  t12 = _mm_set1_epi8(0x12), fa = _mm_set1_epi8((char)0xFA),
                  f1 = _mm_set1_epi8((char)0xF1);
    for (; i + 16 <= to; i += 16) {
        __m128i lo = _mm_loadu_si128((const __m128i *)(p + i));
        __m128i hi = _mm_loadu_si128((const __m128i *)(p + i + 1));
        __m128i file = _mm_and_si128(
            _mm_cmpeq_epi8(hi, af), _mm_or_si128(_mm_cmpeq_epi8(lo, t11), _mm_cmpeq_epi8(lo, t12)));
        __m128i frame = _mm_and_si128(_mm_cmpeq_epi8(hi, f1), _mm_cmpeq_epi8(lo, fa));
        unsigned m = (unsigned)_mm_movemask_epi8(_mm_or_si128(file, frame));
        while (m) {
            f(i + (size_t)__builtin_ctz(m));
            m &= m - 1;
        }
    }
#endif
    for (; i < to; i++) {
        uint16_t w = le16(p + i);
        if (is_type(w) || w == FRAME_WORD)
            f(i);
    }
}

std::string find_repairs(const Find &f)
{
    if (f.headerless)
        return "a file header made for the frame chain";
    std::vector<std::string> r;
    if (f.type_given) {
        char b[64];
        snprintf(b, sizeof b, "the type word 0x%04x", f.type_word);
        r.push_back(b);
    }
    // A damaged find is written as it lies: its size field may be right.
    if (f.size_field != f.bytes && f.damage.empty())
        r.push_back("the size field");
    if (f.type == FLIC_TYPE_FLC && !f.type_given &&
        (f.oframe1_field == 0 || (f.oframe2_field == 0 && f.oframe2)))
        r.push_back("the first frames' offsets");
    std::string t;
    for (size_t k = 0; k < r.size(); k++)
        t += (k ? k + 1 == r.size() ? " and " : ", " : "") + r[k];
    return t;
}

bool scan_stream(const Address &where, Stream &s, const ScanOptions &o, std::vector<Find> *finds,
                 const std::function<void(uint64_t)> &progress, std::string *why)
{
    Scan sc{&where, &o, finds, s.size(), 0, {}, 0, 0};
    sc.buf.resize(WINDOW + 16);
    size_t from = 0;
    bool eof = false;
    uint64_t total = 0;
    while (!eof) {
        if (sc.len + PIECE > WINDOW) {
            // Slide: keep BACK bytes before the next search, and what follows.
            size_t keep_from = from - BACK;
            memmove(sc.buf.data(), sc.buf.data() + keep_from, sc.len - keep_from);
            sc.base += keep_from;
            sc.len -= keep_from;
            from = BACK;
        }
        int64_t n = s.read(sc.buf.data() + sc.len, PIECE);
        if (n < 0) {
            *why = s.why();
            return false;
        }
        eof = n == 0;
        sc.len += (size_t)n;
        total += (uint64_t)n;
        if (!eof && sc.len < from + LOOK + PIECE)
            continue;
        progress(total);
        memset(sc.buf.data() + sc.len, 0, 16); // the word search may look one byte past
        size_t end = eof ? sc.len : sc.len - LOOK;
        size_t avail = sc.len;
        search_words(sc.buf.data(), from, end, [&](size_t i) { sc.candidate(i, avail); });
        from = end;
    }
    return true;
}
