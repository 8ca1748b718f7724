// The FLIC encoder.
//
// Pixel chunks are chosen per frame by size. The row encoders search for
// the cheapest packet sequence of each row (a shortest path over column
// positions with sliding-window minima, linear in the width), so runs,
// copies and skips are mixed as well as the packet costs allow. A delta row
// is searched only where it changed, and a candidate whose lower bound
// already loses to a smaller one is not built at all.
#include "libflic/writer.h"

#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- growing byte buffers -----------------------------------------------

struct Out {
    Uchar *p;
    size_t len, cap;
    Boolean failed; // an allocation failed; the contents are incomplete
};

static Boolean out_room(Out *o, size_t n)
{
    if (o->failed)
        return 0;
    if (o->len + n <= o->cap)
        return 1;
    size_t cap = o->cap ? o->cap : 4096;
    while (cap < o->len + n)
        cap *= 2;
    Uchar *p = (Uchar *)realloc(o->p, cap);
    if (!p) {
        o->failed = 1;
        return 0;
    }
    o->p = p;
    o->cap = cap;
    return 1;
}

static void out_u8(Out *o, unsigned v)
{
    if (out_room(o, 1))
        o->p[o->len++] = (Uchar)v;
}

static void out_u16(Out *o, unsigned v)
{
    if (out_room(o, 2)) {
        put_u16(o->p + o->len, (Ushort)v);
        o->len += 2;
    }
}

static void out_bytes(Out *o, const Uchar *b, size_t n)
{
    if (n && out_room(o, n)) {
        memcpy(o->p + o->len, b, n);
        o->len += n;
    }
}

static void out_free(Out *o)
{
    free(o->p);
    memset(o, 0, sizeof *o);
}

// A chunk is begun with room for its header and ended with a pad byte that
// makes its size even; the header is filled in then.
static void chunk_begin(Out *o)
{
    o->len = 0;
    o->failed = 0;
    if (out_room(o, CHUNK_HEAD_SIZE))
        o->len = CHUNK_HEAD_SIZE;
}

static void chunk_end(Out *o, Ushort type)
{
    if (o->len & 1)
        out_u8(o, 0);
    if (o->failed)
        return;
    ChunkHead head;
    head.size = (Long)o->len;
    head.type = type;
    chunk_head_to_bytes(&head, o->p);
}

// ---- scratch ------------------------------------------------------------

// The columns of one row that differ from the previous picture: the first
// and the last, or first = -1 for an unchanged row.
struct RowSpan {
    int first, last;
};

// One packet of a row as the search found it.
struct Packet {
    int gap;    // unchanged columns skipped before it
    int start;  // first column
    int len;    // pixels
    Uchar kind; // PK_COPY or PK_REPEAT
};

enum { PK_NONE = 0, PK_COPY = 1, PK_REPEAT = 2 };

enum { INF = 0x3FFFFFFF };

struct FlicWriterWork {
    Out pal;   // the frame's palette chunk
    Out delta; // the delta candidate
    Out run;   // the run-length candidate
    // The search over one row of n columns (arrays of n + 1).
    int *end_cost;   // cheapest cost with a packet ending at the column
    int *end_from;   // that packet's first column
    Uchar *end_kind; // and its kind
    int *start_cost; // cheapest cost to begin a packet at a changed column
    int *start_from; // the end of the packet before it (or 0, the row start)
    int *copy_key;   // start_cost - column, the key of the copies' queues
    int *queue;      // four monotone queues of n + 1 entries
    Uchar *changed;  // which columns differ from the previous picture
    Packet *packets; // the row's packets, in order
    int npackets;
    RowSpan *spans; // each row's changed columns (one per row)
    // The breaks of each row of the latest picture written (one per row),
    // kept when they were counted, so that a frame counts only the rows
    // it changed.
    int *row_breaks;
    Boolean breaks_known;
};

static void work_free(FlicWriterWork *k)
{
    if (!k)
        return;
    out_free(&k->pal);
    out_free(&k->delta);
    out_free(&k->run);
    free(k->end_cost);
    free(k->end_from);
    free(k->end_kind);
    free(k->start_cost);
    free(k->start_from);
    free(k->copy_key);
    free(k->queue);
    free(k->changed);
    free(k->packets);
    free(k->spans);
    free(k->row_breaks);
    free(k);
}

static FlicWriterWork *work_alloc(int width, int height)
{
    FlicWriterWork *k = (FlicWriterWork *)calloc(1, sizeof *k);
    if (!k)
        return NULL;
    size_t n = (size_t)width + 1;
    k->end_cost = (int *)malloc(n * sizeof(int));
    k->end_from = (int *)malloc(n * sizeof(int));
    k->end_kind = (Uchar *)malloc(n);
    k->start_cost = (int *)malloc(n * sizeof(int));
    k->start_from = (int *)malloc(n * sizeof(int));
    k->copy_key = (int *)malloc(n * sizeof(int));
    k->queue = (int *)malloc(4 * n * sizeof(int));
    k->changed = (Uchar *)malloc(n);
    // Every packet covers at least one column; long gaps add empty packets.
    k->packets = (Packet *)malloc((n + n / 255 + 2) * sizeof(Packet));
    k->spans = (RowSpan *)malloc((size_t)height * sizeof(RowSpan));
    k->row_breaks = (int *)malloc((size_t)height * sizeof(int));
    if (!k->end_cost || !k->end_from || !k->end_kind || !k->start_cost || !k->start_from ||
        !k->copy_key || !k->queue || !k->changed || !k->packets || !k->spans || !k->row_breaks) {
        work_free(k);
        return NULL;
    }
    return k;
}

// A queue of column indices whose keys rise from front to back, so the
// front holds the minimum of a window that slides to the right.
struct MinQueue {
    int *at;
    int head, tail;
};

static void mq_reset(MinQueue *q, int *storage)
{
    q->at = storage;
    q->head = q->tail = 0;
}

static inline void mq_push(MinQueue *q, int index, const int *key)
{
    while (q->tail > q->head && key[q->at[q->tail - 1]] >= key[index])
        q->tail--;
    q->at[q->tail++] = index;
}

// Drops indices below `lo`; returns the front index or -1.
static inline int mq_front(MinQueue *q, int lo)
{
    while (q->head < q->tail && q->at[q->head] < lo)
        q->head++;
    return q->head < q->tail ? q->at[q->head] : -1;
}

// ---- BYTE_RUN -----------------------------------------------------------

// The cheapest packets for one row of n pixels: repeats of 1 to 127 equal
// pixels (2 bytes) and copies of 1 to 128 pixels (1 + n bytes). The cost
// of a prefix never falls as it grows, so the longest run ending at a
// column is the best repeat there; copies take the minimum of
// cost - column over the last 128 columns. Leaves the packets in
// k->packets and returns their byte count.
static int byte_run_row(FlicWriterWork *k, const Pixel *p, int n)
{
    int *cost = k->end_cost;
    int *from = k->end_from;
    Uchar *kind = k->end_kind;
    int *key = k->start_cost; // cost - column, the copies' key
    MinQueue q;
    mq_reset(&q, k->queue);

    cost[0] = 0;
    key[0] = 0;
    mq_push(&q, 0, key);
    int run_start = 0;
    for (int e = 1; e <= n; e++) {
        if (e >= 2 && p[e - 1] != p[e - 2])
            run_start = e - 1;
        int j = run_start > e - 127 ? run_start : e - 127;
        int best = cost[j] + 2;
        int best_from = j;
        Uchar best_kind = PK_REPEAT;
        int c = mq_front(&q, e - 128);
        int copy = key[c] + 1 + e;
        if (copy < best) {
            best = copy;
            best_from = c;
            best_kind = PK_COPY;
        }
        cost[e] = best;
        from[e] = best_from;
        kind[e] = best_kind;
        key[e] = best - e;
        mq_push(&q, e, key);
    }

    int count = 0;
    for (int e = n; e > 0; e = from[e])
        count++;
    k->npackets = count;
    int i = count;
    for (int e = n; e > 0; e = from[e]) {
        Packet *pk = &k->packets[--i];
        pk->gap = 0;
        pk->start = from[e];
        pk->len = e - from[e];
        pk->kind = kind[e];
    }
    return cost[n];
}

// The fewest bytes a BYTE_RUN row of w pixels can take: its count byte and
// at least one packet of two bytes or more for every 128 pixels.
static size_t byte_run_row_min(int w)
{
    return 1 + 2 * (((size_t)w + 127) / 128);
}

// Builds a BYTE_RUN chunk. Each row is encoded on its own and ends exactly
// at the right edge; its first byte holds its packet count where that fits
// in a byte, else 0. Gives up (returns 0) as soon as the rows still to come
// cannot fit in `budget` any more.
static Boolean build_byte_run(FlicWriterWork *k, const Pixel *pic, int w, int h, size_t budget,
                              Out *o)
{
    size_t row_min = byte_run_row_min(w);
    chunk_begin(o);
    for (int y = 0; y < h; y++) {
        const Pixel *p = pic + (size_t)y * w;
        int bytes = byte_run_row(k, p, w);
        if (!out_room(o, (size_t)bytes + 1))
            return 0;
        out_u8(o, k->npackets <= 255 ? k->npackets : 0);
        for (int i = 0; i < k->npackets; i++) {
            const Packet *pk = &k->packets[i];
            if (pk->kind == PK_REPEAT) {
                out_u8(o, (unsigned)pk->len);
                out_u8(o, p[pk->start]);
            } else {
                out_u8(o, (Uchar)(Char)-pk->len);
                out_bytes(o, p + pk->start, (size_t)pk->len);
            }
        }
        if (o->len + (size_t)(h - 1 - y) * row_min > budget)
            return 0;
    }
    chunk_end(o, BYTE_RUN);
    return !o->failed;
}

// ---- delta rows ---------------------------------------------------------

// How a delta variant packs its packets. DELTA_FLI works in pixels: copies
// of 1 to 127 (2 + n bytes), repeats of 1 to 128 equal pixels (3 bytes).
// DELTA_FLC works in pairs: copies of 2 to 254 pixels (2 + n bytes),
// repeats of 2 to 256 pixels of one repeated pair (4 bytes).
struct DeltaKind {
    int unit;        // 1 or 2 pixels
    int max_copy;    // pixels
    int max_repeat;  // pixels
    int repeat_cost; // bytes
    int max_packets; // in one row
};

static const DeltaKind FLI_DELTA = {1, 127, 128, 3, 255};
// The packet count is a word whose top two bits mark other words: keep
// them clear.
static const DeltaKind FLC_DELTA = {2, 254, 256, 4, 0x3FFF};

// Empty packets needed to skip `gap` columns when one skip holds 255.
static int extra_skips(int gap)
{
    return gap <= 255 ? 0 : (gap + 254) / 255 - 1;
}

// The cheapest packets for one row of n columns. Columns with changed[x]
// set must be covered; the others may be skipped or covered. Packets begin
// only at changed columns (beginning earlier never saves a byte), or for
// pairs one column before one, end anywhere, and a gap longer than one skip
// byte holds costs empty packets. `lambda` is added to the cost of every
// packet, to trade bytes for fewer packets. With `last_word` >= 0, column
// n - 1 (cleared in `changed`) needs its new value too: a packet reaching
// the right edge gives it, or else a last-pixel word costing `last_word`
// bytes.
//
// Cost arrays: E[x] the cheapest row prefix with a packet ending at x (E[0]
// the row's start), B[j] the cheapest way to stand at changed column j
// ready to begin a packet. Copies ending at e take the minimum of
// B[j] - j over the window of allowed lengths; repeats the minimum of B[j]
// over the columns from which the run (of equal pixels, or of one
// repeated pair) reaches e. Both windows slide right, so each is a
// monotone queue, one per column parity for pairs.
//
// The search starts at the first changed column (one before it for pairs)
// and visits only a few columns of each stretch of unchanged columns.
// While no packet begins, the cheapest packet ending at a column costs no
// less two columns further on (a copy grows with every column, a repeat's
// window only shrinks), so among the columns of one parity that need the
// same number of empty packets to reach the next changed column, the first
// is the best; and after the last changed column the row ends best at one
// of the two columns after it, or at the right edge when that saves a
// last-pixel word. Ties go to the leftmost column, as a full walk would
// take them.
//
// Columns visited after a changed column, up to the next: the two after
// it, three for each of the at most two skip counts within a packet's
// reach (the first of each parity, for a packet beginning at the next
// changed column or the one before it), and those two columns: ten at most.
enum { GAP_VISITS = 16 };

struct RowSearch {
    FlicWriterWork *k;
    const DeltaKind *dk;
    const Pixel *p;
    const Uchar *changed;
    int n, lambda;
    MinQueue copyq[2], repq[2]; // by column parity; single pixels use [0]
    int z;                      // the last column at which a repeat cannot go on
    int z_seen;                 // columns below this were looked at for z
    int prev_changed;           // the last changed column visited, -1 before the first
    int last_begin;             // the last column where a packet may begin
    int visited[GAP_VISITS];    // the columns visited after prev_changed, in order
    int nvisited;
};

static void search_begin(RowSearch *s, FlicWriterWork *k, const DeltaKind *dk, const Pixel *p,
                         const Uchar *changed, int n, int lambda, int first_column)
{
    s->k = k;
    s->dk = dk;
    s->p = p;
    s->changed = changed;
    s->n = n;
    s->lambda = lambda;
    size_t stride = (size_t)n + 1;
    mq_reset(&s->copyq[0], k->queue);
    mq_reset(&s->copyq[1], k->queue + stride);
    mq_reset(&s->repq[0], k->queue + 2 * stride);
    mq_reset(&s->repq[1], k->queue + 3 * stride);
    s->z = -1;
    s->z_seen = 0;
    s->prev_changed = -1;
    s->last_begin = first_column;
    // The row's start stands before the first column visited.
    s->nvisited = 0;
    k->end_cost[0] = 0;
    if (first_column > 0)
        s->visited[s->nvisited++] = 0;
}

// Is x a column where a packet may begin? (x <= the last changed column)
static bool may_begin(const RowSearch *s, int x)
{
    return s->changed[x] || (s->dk->unit == 2 && s->changed[x + 1]);
}

// The first column at or after `from` where a packet may begin, up to the
// last changed column `last`, or -1.
static int next_begin(const RowSearch *s, int from, int last)
{
    if (from > last)
        return -1;
    if (may_begin(s, from)) // the common case inside a changed stretch
        return from;
    const void *c = memchr(s->changed + from, 1, (size_t)(last - from + 1));
    if (!c)
        return -1;
    int x = (int)((const Uchar *)c - s->changed);
    return s->dk->unit == 2 && x > from ? x - 1 : x;
}

// Brings z up to column e: the last column before e at which a repeat
// cannot go on. Columns too far back to limit any repeat ending at e or
// later are not looked at.
static void update_z(RowSearch *s, int e)
{
    int unit = s->dk->unit;
    int lo = e - s->dk->max_repeat - unit;
    if (lo < s->z_seen)
        lo = s->z_seen;
    for (int t = e - 1; t >= lo; t--)
        if (t < unit || s->p[t] != s->p[t - unit]) {
            s->z = t;
            break;
        }
    s->z_seen = e;
}

// E[e]: the cheapest packet ending at column e, a copy or a repeat.
static void cost_ending_at(RowSearch *s, int e)
{
    FlicWriterWork *k = s->k;
    const DeltaKind *dk = s->dk;
    int unit = dk->unit;
    update_z(s, e);
    int best = INF;
    int c = mq_front(&s->copyq[e & (unit - 1)], e - dk->max_copy);
    if (c >= 0) {
        best = k->copy_key[c] + 2 + e + s->lambda;
        k->end_from[e] = c;
        k->end_kind[e] = PK_COPY;
    }
    int lo = e - dk->max_repeat;
    if (s->z - unit + 1 > lo)
        lo = s->z - unit + 1;
    int r = mq_front(&s->repq[e & (unit - 1)], lo);
    if (r >= 0 && k->start_cost[r] + dk->repeat_cost + s->lambda < best) {
        best = k->start_cost[r] + dk->repeat_cost + s->lambda;
        k->end_from[e] = r;
        k->end_kind[e] = PK_REPEAT;
    }
    k->end_cost[e] = best;
}

// B[x]: the cheapest prefix that stands at x ready to begin a packet, ending
// its last packet after the previous changed column and skipping the rest.
static void cost_beginning_at(RowSearch *s, int x)
{
    FlicWriterWork *k = s->k;
    const int *E = k->end_cost;
    int best = INF, best_from = 0;
    for (int v = 0; v < s->nvisited; v++) {
        int i = s->visited[v];
        if (E[i] >= INF)
            continue;
        int cost = E[i] + extra_skips(x - i) * (2 + s->lambda);
        if (cost < best) {
            best = cost;
            best_from = i;
        }
    }
    k->start_cost[x] = best;
    k->start_from[x] = best_from;
    if (best < INF) {
        k->copy_key[x] = best - x;
        int unit = s->dk->unit;
        mq_push(&s->copyq[x & (unit - 1)], x, k->copy_key);
        mq_push(&s->repq[x & (unit - 1)], x, k->start_cost);
    }
}

// The next column after x, before `target`, that a packet may begin at
// `target` from: the first two after the previous changed column, and the
// first two that need one empty packet fewer. `limit` is the last column
// a packet can still reach. INF when there is none.
static int gap_visit(const RowSearch *s, int x, int target, int limit)
{
    int c = s->prev_changed, best = INF;
    if (c + 1 > x)
        best = c + 1;
    else if (c + 2 > x)
        best = c + 2;
    for (int b = target - 255; b > c; b -= 255) {
        if (b > x && b < best)
            best = b;
        else if (b + 1 > x && b + 1 < best)
            best = b + 1;
    }
    return best < target && best <= limit ? best : INF;
}

// The column to visit after x, or -1 when the row's search is done.
static int next_visit(const RowSearch *s, int x, int last, int last_word)
{
    const DeltaKind *dk = s->dk;
    int reach = dk->max_copy > dk->max_repeat ? dk->max_copy : dk->max_repeat;
    int limit = s->last_begin + reach;
    int begin = next_begin(s, x + 1, last);
    if (begin < 0) {
        // After the last changed column: the two columns after it, and the
        // right edge when a last-pixel word is at stake.
        int c = s->prev_changed, n = s->n;
        int next = c + 1 > x ? c + 1 : c + 2 > x ? c + 2 : INF;
        if (next > n)
            next = INF;
        if (next == INF && last_word >= 0 && n > x)
            next = n;
        return next <= limit ? next : -1;
    }
    if (begin == x + 1)
        return begin;
    // A stretch of unchanged columns: the ones that a packet beginning at
    // `begin`, or for pairs at the changed column after it, may come from.
    int next = gap_visit(s, x, begin, limit);
    if (dk->unit == 2 && !s->changed[begin]) {
        int v = gap_visit(s, x, begin + 1, limit);
        if (v < next)
            next = v;
    }
    return next < begin ? next : begin;
}

// Visits the columns from `first_column` on where packets can begin or
// end. Returns the last column visited.
static int search_columns(RowSearch *s, int first_column, int last, int last_word)
{
    int x = first_column;
    for (;;) {
        if (x > 0)
            cost_ending_at(s, x);
        assert(s->nvisited < GAP_VISITS);
        s->visited[s->nvisited++] = x;
        if (x <= last && may_begin(s, x)) {
            cost_beginning_at(s, x);
            s->last_begin = x;
        }
        if (x <= last && s->changed[x]) {
            s->prev_changed = x;
            s->nvisited = 0;
        }
        int next = next_visit(s, x, last, last_word);
        if (next < 0)
            return x;
        x = next;
    }
}

// The row ends after the last changed column, at the visited column whose
// prefix (with a last-pixel word where one is needed) costs least; the
// columns after it are left. Returns that column, or -1.
static int choose_row_end(const RowSearch *s, int last_word, Boolean *use_last_word)
{
    const int *E = s->k->end_cost;
    int end = -1, best = INF;
    *use_last_word = 0;
    for (int v = 0; v < s->nvisited; v++) {
        int i = s->visited[v];
        if (E[i] >= INF)
            continue;
        int cost = E[i];
        Boolean word = last_word >= 0 && i < s->n;
        if (word)
            cost += last_word;
        if (cost < best) {
            best = cost;
            end = i;
            *use_last_word = word;
        }
    }
    return end;
}

// Follows the chosen packets back from `end` and leaves them in
// k->packets, in order. Returns the packet count, empty packets included.
static int trace_packets(FlicWriterWork *k, int end)
{
    const int *efrom = k->end_from, *bfrom = k->start_from;
    int count = 0;
    for (int i = end; i > 0; i = bfrom[efrom[i]])
        count++;
    k->npackets = count;
    int total = count;
    for (int i = end, at = count; i > 0; i = bfrom[efrom[i]]) {
        Packet *pk = &k->packets[--at];
        int j = efrom[i];
        pk->start = j;
        pk->len = i - j;
        pk->kind = k->end_kind[i];
        pk->gap = j - bfrom[j];
        total += extra_skips(pk->gap);
    }
    return total;
}

// The search of one row whose changed columns lie from `first` to `last`
// (first = -1: none, when only a last-pixel word is needed). Leaves the
// packets in k->packets and returns the number of packets the row needs
// (empty ones included); sets *use_last_word.
static int delta_row_search(FlicWriterWork *k, const DeltaKind *dk, const Pixel *p,
                            const Uchar *changed, int n, int first, int last, int lambda,
                            int last_word, Boolean *use_last_word)
{
    if (first < 0) {
        k->npackets = 0;
        *use_last_word = last_word >= 0;
        return 0;
    }
    int first_column = dk->unit == 2 && first > 0 ? first - 1 : first;
    RowSearch s;
    search_begin(&s, k, dk, p, changed, n, lambda, first_column);
    search_columns(&s, first_column, last, last_word);
    int end = choose_row_end(&s, last_word, use_last_word);
    if (end < 0)
        return INF; // cannot happen: the row start reaches every column
    return trace_packets(k, end);
}

// The row search with a packet count the variant can hold: first for the
// fewest bytes, then paying more and more per packet. Returns the row's
// packet count as written (empty packets included), or -1 when even the
// fewest packets are too many.
static int delta_row(FlicWriterWork *k, const DeltaKind *dk, const Pixel *p, const Uchar *changed,
                     int n, int first, int last, int last_word, Boolean *use_last_word)
{
    static const int lambdas[] = {0, 8, 64, 1024};
    for (size_t i = 0; i < sizeof lambdas / sizeof lambdas[0]; i++) {
        int count = delta_row_search(k, dk, p, changed, n, first, last, lambdas[i], last_word,
                                     use_last_word);
        if (count <= dk->max_packets)
            return count;
    }
    return -1;
}

// Writes the row's packets: empty packets (skip 255, size 0) for long
// gaps, then skip, size byte and data. Copies have a positive size byte
// and repeats a negative one; DELTA_FLC counts both in pairs.
static void emit_delta_packets(FlicWriterWork *k, const DeltaKind *dk, const Pixel *p, Out *o)
{
    for (int i = 0; i < k->npackets; i++) {
        const Packet *pk = &k->packets[i];
        int gap = pk->gap;
        for (int e = extra_skips(gap); e > 0; e--) {
            out_u8(o, 255);
            out_u8(o, 0);
            gap -= 255;
        }
        out_u8(o, (unsigned)gap);
        int units = pk->len / dk->unit;
        if (pk->kind == PK_COPY) {
            out_u8(o, (unsigned)units);
            out_bytes(o, p + pk->start, (size_t)pk->len);
        } else {
            out_u8(o, (Uchar)(Char)-units);
            out_bytes(o, p + pk->start, (size_t)dk->unit);
        }
    }
}

// ---- what changed --------------------------------------------------------

// Which rows of a frame changed and where: found once per frame, and shared
// by the choice of chunk and the delta builders.
struct Changes {
    const RowSpan *rows; // one per row
    int count;           // rows that changed
    int first, last;     // the first and last of them (-1 when none)
};

static uint64_t load8(const Pixel *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// The first column in [from, to) where the rows differ, or -1. Eight
// columns at a time up to the first that differ.
static int first_diff(const Pixel *a, const Pixel *b, int from, int to)
{
    int x = from;
    for (; x + 8 <= to; x += 8)
        if (load8(a + x) != load8(b + x))
            break;
    for (; x < to; x++)
        if (a[x] != b[x])
            return x;
    return -1;
}

// The last column in [from, to) where the rows differ, or -1.
static int last_diff(const Pixel *a, const Pixel *b, int from, int to)
{
    int x = to;
    for (; x - 8 >= from; x -= 8)
        if (load8(a + x - 8) != load8(b + x - 8))
            break;
    for (; x > from; x--)
        if (a[x - 1] != b[x - 1])
            return x - 1;
    return -1;
}

static Changes find_changes(FlicWriterWork *k, const Pixel *prev, const Pixel *cur, int w, int h)
{
    Changes c = {k->spans, 0, -1, -1};
    for (int y = 0; y < h; y++) {
        const Pixel *p = cur + (size_t)y * w, *q = prev + (size_t)y * w;
        RowSpan *r = &k->spans[y];
        if (memcmp(p, q, (size_t)w) == 0) {
            r->first = r->last = -1;
            continue;
        }
        r->first = first_diff(p, q, 0, w);
        r->last = last_diff(p, q, r->first, w);
        if (c.first < 0)
            c.first = y;
        c.last = y;
        c.count++;
    }
    return c;
}

// Marks the columns of a changed row that differ, from one before its first
// changed column (where a pair may begin) to its last.
static void mark_changes(Uchar *changed, const Pixel *prev, const Pixel *cur, const RowSpan *r)
{
    int from = r->first > 0 ? r->first - 1 : 0;
    for (int x = from; x <= r->last; x++)
        changed[x] = prev[x] != cur[x];
}

// ---- lower bounds of a chunk's size --------------------------------------
//
// A break is a column where a run cannot go on: its pixel differs from the
// one before (single pixels) or from the one two before (pairs), or it
// opens the row. A repeat packet holds at most one break per pixel of its
// unit (its first ones), a copy of m pixels at most m; every packet costs
// at least its breaks plus its header bytes. Counting the breaks that a
// chunk must cover gives the fewest bytes it can take, without building it.

// The top bit of every byte of v that is not zero, the others clear.
static uint64_t nonzero_bytes(uint64_t v)
{
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return (((v & low7) + low7) | v) & ~low7;
}

// How many bytes a mask of nonzero_bytes marks.
static int marked_bytes(uint64_t m)
{
    return (int)(((m >> 7) * 0x0101010101010101ull) >> 56);
}

// Breaks in columns [from, to) of a row; with `prev`, only columns that
// changed count. Eight columns at a time.
static int count_breaks(const Pixel *p, const Pixel *prev, int from, int to, int unit)
{
    int n = 0, x = from;
    for (; x < to && x < unit; x++)
        n += !prev || p[x] != prev[x];
    for (; x + 8 <= to; x += 8) {
        uint64_t here = load8(p + x);
        uint64_t m = nonzero_bytes(here ^ load8(p + x - unit));
        if (prev)
            m &= nonzero_bytes(here ^ load8(prev + x));
        n += marked_bytes(m);
    }
    for (; x < to; x++)
        n += p[x] != p[x - unit] && (!prev || p[x] != prev[x]);
    return n;
}

// BYTE_RUN: per row its count byte, one packet header for every 128 pixels
// at least, and a byte for every break (a repeat's value or a copied pixel).
// The rows that `ch` (null for the first frame) shows unchanged take their
// counts from the picture before, when those are known; the counts are then
// kept for this picture.
static size_t byte_run_min(FlicWriterWork *k, const Pixel *pic, int w, int h, const Changes *ch,
                           Boolean known)
{
    size_t packets = ((size_t)w + 127) / 128, total = CHUNK_HEAD_SIZE;
    for (int y = 0; y < h; y++) {
        if (!known || !ch || ch->rows[y].first >= 0)
            k->row_breaks[y] = count_breaks(pic + (size_t)y * w, NULL, 0, w, 1);
        size_t breaks = (size_t)k->row_breaks[y];
        total += 1 + packets + (breaks > packets ? breaks : packets);
    }
    k->breaks_known = 1;
    return total;
}

// The packets of a changed delta row: a byte for every changed break and
// a skip and size byte for each packet, of which there is at least one,
// and one more for every `max_copy` breaks (no packet holds more).
static size_t delta_packets_min(size_t breaks, int max_copy)
{
    size_t packets = (breaks + (size_t)max_copy - 1) / (size_t)max_copy;
    return 2 * (packets > 1 ? packets : 1) + breaks;
}

// DELTA_FLI: its two words, a count byte for every row from the first
// changed one to the last, and the packets of each changed row.
static size_t delta_fli_min(const Pixel *prev, const Pixel *cur, int w, const Changes *ch)
{
    size_t total = CHUNK_HEAD_SIZE + 4 + (size_t)(ch->last - ch->first + 1);
    for (int y = ch->first; y <= ch->last; y++) {
        const RowSpan *r = &ch->rows[y];
        if (r->first >= 0)
            total +=
                delta_packets_min((size_t)count_breaks(cur + (size_t)y * w, prev + (size_t)y * w,
                                                       r->first, r->last + 1, 1),
                                  FLI_DELTA.max_copy);
    }
    return total;
}

// DELTA_FLC: its line count, and for each changed row its count word and
// its packets (or only a last-pixel word, which is no longer than a
// packet's skip and size byte). The last column of an odd row is left out:
// a last-pixel word may hold it.
static size_t delta_flc_min(const Pixel *prev, const Pixel *cur, int w, const Changes *ch)
{
    size_t total = CHUNK_HEAD_SIZE + 2;
    int edge = w & 1 ? w - 1 : w;
    for (int y = ch->first; y <= ch->last; y++) {
        const RowSpan *r = &ch->rows[y];
        if (r->first < 0)
            continue;
        int to = r->last + 1 < edge ? r->last + 1 : edge;
        size_t breaks = r->first < to ? (size_t)count_breaks(cur + (size_t)y * w,
                                                             prev + (size_t)y * w, r->first, to, 2)
                                      : 0;
        total += 2 + delta_packets_min(breaks, FLC_DELTA.max_copy);
    }
    return total;
}

// ---- delta chunks -------------------------------------------------------

// DELTA_FLI: the first changed row, the number of rows down to the last
// changed one, and each of them as its packet count and packets (an
// unchanged row in between is a count of 0). Returns 0 when the picture
// has not changed, a row needs more packets than a byte counts, or the
// chunk grows past `budget`.
static Boolean build_delta_fli(FlicWriterWork *k, const Pixel *prev, const Pixel *cur, int w,
                               const Changes *ch, size_t budget, Out *o)
{
    if (ch->count == 0)
        return 0;
    chunk_begin(o);
    out_u16(o, (unsigned)ch->first);
    out_u16(o, (unsigned)(ch->last - ch->first + 1));
    for (int y = ch->first; y <= ch->last; y++) {
        const RowSpan *r = &ch->rows[y];
        if (r->first < 0) {
            out_u8(o, 0);
            continue;
        }
        const Pixel *p = cur + (size_t)y * w, *q = prev + (size_t)y * w;
        mark_changes(k->changed, q, p, r);
        Boolean unused;
        int count = delta_row(k, &FLI_DELTA, p, k->changed, w, r->first, r->last, -1, &unused);
        if (count < 0)
            return 0;
        out_u8(o, (unsigned)count);
        emit_delta_packets(k, &FLI_DELTA, p, o);
        if (o->failed || o->len > budget)
            return 0;
    }
    chunk_end(o, DELTA_FLI);
    return !o->failed;
}

// DELTA_FLC: the number of coded rows, then for each changed row the skip
// words that pass the unchanged rows above it, for an odd width a
// last-pixel word when that serves better than a packet, the packet count
// word and the packets. Returns 0 when the picture has not changed or the
// chunk grows past `budget`.
static Boolean build_delta_flc(FlicWriterWork *k, const Pixel *prev, const Pixel *cur, int w,
                               const Changes *ch, size_t budget, Out *o)
{
    if (ch->count == 0)
        return 0;
    chunk_begin(o);
    out_u16(o, (unsigned)ch->count);
    int next = 0; // the row a reader stands on
    Boolean odd = w & 1;
    for (int y = ch->first; y <= ch->last; y++) {
        const RowSpan *r = &ch->rows[y];
        if (r->first < 0)
            continue;
        const Pixel *p = cur + (size_t)y * w, *q = prev + (size_t)y * w;
        for (int gap = y - next; gap > 0;) {
            int s = gap < 16384 ? gap : 16384;
            out_u16(o, (Ushort)(Short)-s);
            gap -= s;
        }
        mark_changes(k->changed, q, p, r);
        int first = r->first, last = r->last, last_word = -1;
        if (odd && last == w - 1) {
            // The last column of an odd row: a last-pixel word, unless a
            // packet reaches it anyway.
            k->changed[w - 1] = 0;
            last_word = 2;
            last = last_diff(p, q, first, w - 1);
            if (last < 0)
                first = -1;
        }
        Boolean use_last;
        int count = delta_row(k, &FLC_DELTA, p, k->changed, w, first, last, last_word, &use_last);
        if (count < 0)
            return 0;
        if (use_last)
            out_u16(o, 0x8000u | p[w - 1]);
        out_u16(o, (unsigned)count);
        emit_delta_packets(k, &FLC_DELTA, p, o);
        if (o->failed || o->len > budget)
            return 0;
        next = y + 1;
    }
    chunk_end(o, DELTA_FLC);
    return !o->failed;
}

// ---- palette ------------------------------------------------------------

// A palette chunk: all 256 entries when `old` is null, else packets of the
// entries that differ from `old`. Returns 0 when nothing changed.
static Boolean build_palette(Out *o, Ushort chunk_type, const Uchar *old, const Uchar *pal)
{
    chunk_begin(o);
    out_u16(o, 0); // packet count, filled in below
    int ops = 0;
    if (!old) {
        out_u8(o, 0);
        out_u8(o, 0); // 0 stands for 256 entries
        out_bytes(o, pal, 768);
        ops = 1;
    } else {
        int at = 0; // a reader's palette index after the previous packet
        for (int i = 0; i < 256;) {
            if (memcmp(old + 3 * i, pal + 3 * i, 3) == 0) {
                i++;
                continue;
            }
            int end = i + 1;
            while (end < 256 && memcmp(old + 3 * end, pal + 3 * end, 3) != 0)
                end++;
            out_u8(o, (unsigned)(i - at));
            out_u8(o, (unsigned)((end - i) & 0xFF));
            out_bytes(o, pal + 3 * i, (size_t)(end - i) * 3);
            ops++;
            at = end;
            i = end;
        }
    }
    if (ops == 0 || o->failed)
        return 0;
    put_u16(o->p + CHUNK_HEAD_SIZE, (Ushort)ops);
    chunk_end(o, chunk_type);
    return !o->failed;
}

// ---- the file -----------------------------------------------------------

struct FlicHeld {
    Out bytes;
};

static void close_writer(FlicWriter *w)
{
    if (w->file) {
        fclose(w->file);
        if (w->temp)
            unlink(w->temp);
    }
    if (w->held) {
        out_free(&w->held->bytes);
        free(w->held);
    }
    free(w->target);
    free(w->temp);
    free(w->first);
    free(w->prev);
    work_free(w->work);
    memset(w, 0, sizeof *w);
}

// Closes the writer after a failure, keeping the failure's errno.
static ErrCode fail(FlicWriter *w, ErrCode err)
{
    int saved = errno;
    close_writer(w);
    errno = saved;
    return err;
}

// Hands n bytes to the caller's write function, in as many calls as it
// takes; a failure leaves errno set (EIO when the function left it 0).
static Boolean io_write(const flic_write_io *io, const void *bytes, size_t n)
{
    const Uchar *p = (const Uchar *)bytes;
    while (n) {
        errno = 0;
        int64_t done = io->write(io->user, p, n);
        if (done <= 0 || (uint64_t)done > n) {
            if (errno == 0)
                errno = EIO;
            return 0;
        }
        p += done;
        n -= (size_t)done;
    }
    return 1;
}

static Boolean put(FlicWriter *w, const void *bytes, size_t n)
{
    if (!n)
        return 1;
    Boolean ok;
    if (w->file) {
        errno = 0;
        ok = fwrite(bytes, 1, n, w->file) == n;
        if (!ok && errno == 0)
            errno = EIO;
    } else if (w->held) {
        out_bytes(&w->held->bytes, (const Uchar *)bytes, n);
        ok = !w->held->bytes.failed;
        if (!ok)
            errno = ENOMEM;
    } else {
        ok = io_write(&w->io, bytes, n);
    }
    if (ok)
        w->offset += (Ulong)n;
    return ok;
}

enum { PIX_NONE, PIX_BLACK, PIX_LITERAL, PIX_RUN, PIX_DELTA };

// The pixel chunk of a frame: its kind and size (PIX_NONE for a picture
// that did not change). A delta or run-length chunk is left built in the
// work's `delta` or `run` buffer.
struct PixelChoice {
    int kind;
    size_t size;
};

static Boolean all_black(const Pixel *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] != 0)
            return 0;
    return 1;
}

// Chooses the smallest pixel chunk that turns `prev` (null for the first
// frame) into `cur`. A black picture takes a bare chunk header; otherwise
// the literal picture, whose size is known without building it, sets the
// budget that a delta and then a run-length picture must beat.
static ErrCode choose_pixels(FlicWriter *w, const Pixel *prev, const Pixel *cur,
                             PixelChoice *choice)
{
    FlicWriterWork *k = w->work;
    int width = w->width, height = w->height;
    size_t n = (size_t)width * height;
    Changes ch = {k->spans, 0, -1, -1};
    // The rows' breaks describe `prev`; they are counted again for `cur` only
    // if the run-length bound is needed.
    Boolean breaks_known = k->breaks_known;
    k->breaks_known = 0;
    if (prev) {
        ch = find_changes(k, prev, cur, width, height);
        if (ch.count == 0) {
            k->breaks_known = breaks_known; // the same picture
            *choice = {PIX_NONE, 0};
            return ERR_NONE;
        }
    }
    if (all_black(cur, n)) {
        *choice = {PIX_BLACK, CHUNK_HEAD_SIZE};
        return ERR_NONE;
    }
    *choice = {PIX_LITERAL, CHUNK_HEAD_SIZE + n + (n & 1)};
    Boolean flc = w->type == FLC_TYPE;
    if (prev && (flc ? delta_flc_min(prev, cur, width, &ch)
                     : delta_fli_min(prev, cur, width, &ch)) <= choice->size) {
        Boolean ok = flc ? build_delta_flc(k, prev, cur, width, &ch, choice->size, &k->delta)
                         : build_delta_fli(k, prev, cur, width, &ch, choice->size, &k->delta);
        if (k->delta.failed)
            return ERR_NO_MEMORY;
        if (ok && k->delta.len <= choice->size)
            *choice = {PIX_DELTA, k->delta.len};
    }
    // A run-length picture must be smaller still. It is not built when even
    // its fewest bytes a row cannot be, nor when the breaks it must cover
    // already take more.
    size_t budget = choice->kind == PIX_DELTA ? choice->size - 1 : choice->size;
    if (CHUNK_HEAD_SIZE + byte_run_row_min(width) * height <= budget &&
        byte_run_min(k, cur, width, height, prev ? &ch : NULL, breaks_known) <= budget) {
        Boolean ok = build_byte_run(k, cur, width, height, budget, &k->run);
        if (k->run.failed)
            return ERR_NO_MEMORY;
        if (ok && k->run.len <= budget)
            *choice = {PIX_RUN, k->run.len};
    }
    // A literal picture of an odd pixel count needs a padding byte that its
    // size would count, and readers that check a literal chunk's size against
    // the picture skip such a chunk: a run-length picture, whatever its size,
    // reads the same everywhere.
    if (choice->kind == PIX_LITERAL && (n & 1)) {
        if (!build_byte_run(k, cur, width, height, (size_t)-1, &k->run))
            return ERR_NO_MEMORY;
        *choice = {PIX_RUN, k->run.len};
    }
    return ERR_NONE;
}

// Writes the chosen pixel chunk.
static Boolean put_pixels(FlicWriter *w, const PixelChoice *choice, const Pixel *cur)
{
    FlicWriterWork *k = w->work;
    size_t n = (size_t)w->width * w->height;
    switch (choice->kind) {
    case PIX_BLACK:
    case PIX_LITERAL: {
        ChunkHead ch;
        ch.size = (Long)choice->size;
        ch.type = choice->kind == PIX_BLACK ? BLACK : LITERAL;
        Uchar cb[CHUNK_HEAD_SIZE];
        chunk_head_to_bytes(&ch, cb);
        if (!put(w, cb, CHUNK_HEAD_SIZE))
            return 0;
        if (choice->kind == PIX_LITERAL) {
            static const Uchar pad = 0;
            return put(w, cur, n) && put(w, &pad, n & 1);
        }
        return 1;
    }
    case PIX_RUN:
        return put(w, k->run.p, k->run.len);
    case PIX_DELTA:
        return put(w, k->delta.p, k->delta.len);
    }
    return 1;
}

// Writes one frame that turns the picture `prev` with palette `old_pal`
// into `cur` with `pal`; `prev` and `old_pal` are null for the first
// frame, which carries the whole palette and a full picture.
static ErrCode write_frame(FlicWriter *w, const Pixel *prev, const Pixel *cur, const Uchar *old_pal,
                           const Uchar *pal)
{
    FlicWriterWork *k = w->work;
    Ushort pal_type = w->type == FLC_TYPE ? (Ushort)COLOR_256 : (Ushort)COLOR_64;
    Boolean has_pal = build_palette(&k->pal, pal_type, old_pal, pal);
    if (k->pal.failed)
        return ERR_NO_MEMORY;
    PixelChoice pix;
    ErrCode err = choose_pixels(w, prev, cur, &pix);
    if (err < 0)
        return err;

    size_t frame_size = FRAME_HEAD_SIZE + (has_pal ? k->pal.len : 0) + pix.size;
    if ((unsigned long long)w->offset + frame_size + FRAME_HEAD_SIZE + CHUNK_HEAD_SIZE >
        0x7FFFFFFFull)
        return ERR_TOO_BIG;
    FrameHead head;
    memset(&head, 0, sizeof head);
    head.size = (Long)frame_size;
    head.type = FRAME_TYPE;
    head.chunks = (Ushort)((has_pal ? 1 : 0) + (pix.kind != PIX_NONE ? 1 : 0));
    Uchar bytes[FRAME_HEAD_SIZE];
    frame_head_to_bytes(&head, bytes);
    if (!put(w, bytes, FRAME_HEAD_SIZE) || (has_pal && !put(w, k->pal.p, k->pal.len)) ||
        !put_pixels(w, &pix, cur))
        return ERR_FILE_WRITE;
    return ERR_NONE;
}

Long flic_speed_for_delay(Ushort type, Ulong delay_ms)
{
    if (type != FLI_TYPE)
        return (Long)delay_ms;
    // The smallest speed whose conversion reaches delay_ms, or the one
    // below it, whichever converts closer. Taken in 64 bits, so that any
    // delay gets its answer.
    uint64_t ms = delay_ms;
    uint64_t up = (ms * 70u + 999u) / 1000u;
    if (up == 0)
        return 0;
    uint64_t ms_up = up * 1000u / 70u, ms_down = (up - 1) * 1000u / 70u;
    return (Long)(ms_up - ms <= ms - ms_down ? up : up - 1);
}

// Checks the arguments and allocates the buffers. The record is zeroed first.
static ErrCode writer_begin(FlicWriter *w, Ushort type, int width, int height, Ulong delay_ms)
{
    memset(w, 0, sizeof *w);
    if ((type != FLI_TYPE && type != FLC_TYPE) || width < 1 || width > FLIC_WRITE_MAX_SIDE ||
        height < 1 || height > FLIC_WRITE_MAX_SIDE || delay_ms > FLIC_WRITE_MAX_DELAY)
        return ERR_BAD_ARG;
    w->type = type;
    w->width = (Ushort)width;
    w->height = (Ushort)height;
    w->speed = flic_speed_for_delay(type, delay_ms);
    size_t n = (size_t)width * height;
    w->first = (Pixel *)malloc(n);
    w->prev = (Pixel *)malloc(n);
    w->work = work_alloc(width, height);
    if (!w->first || !w->prev || !w->work) {
        errno = ENOMEM;
        return fail(w, ERR_NO_MEMORY);
    }
    return ERR_NONE;
}

// The header is written on finish, once its fields are known; until then
// its place is held by zeros.
static ErrCode put_placeholder(FlicWriter *w)
{
    Uchar header[FLIC_HEAD_SIZE];
    memset(header, 0, sizeof header);
    w->open = 1;
    if (!put(w, header, sizeof header))
        return fail(w, ERR_FILE_WRITE);
    return ERR_NONE;
}

ErrCode flic_create(FlicWriter *w, const char *name, Ushort type, int width, int height,
                    Ulong delay_ms)
{
    if (!name || !*name) {
        memset(w, 0, sizeof *w);
        return ERR_BAD_ARG;
    }
    // A folder or a device under the target's name would make the rename
    // on finish fail after all the work: refused now.
    struct stat st;
    if (stat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
        memset(w, 0, sizeof *w);
        errno = S_ISDIR(st.st_mode) ? EISDIR : 0;
        return ERR_NOT_FILE;
    }
    ErrCode err = writer_begin(w, type, width, height, delay_ms);
    if (err < 0)
        return err;
    size_t len = strlen(name);
    w->target = (char *)malloc(len + 1);
    w->temp = (char *)malloc(len + 48);
    if (!w->target || !w->temp) {
        errno = ENOMEM;
        return fail(w, ERR_NO_MEMORY);
    }
    memcpy(w->target, name, len + 1);

    // A temporary name of our own beside the target, created exclusively;
    // the file gets the usual permissions through the umask.
    int fd = -1;
    for (int attempt = 0; attempt < 1000 && fd < 0; attempt++) {
        snprintf(w->temp, len + 48, "%s.%ld-%d.tmp", name, (long)getpid(), attempt);
        fd = open(w->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        free(w->temp);
        w->temp = NULL; // nothing of ours to remove
        return fail(w, ERR_FILE_OPEN);
    }
    w->file = fdopen(fd, "wb");
    if (!w->file) {
        int saved = errno;
        close(fd);
        unlink(w->temp);
        errno = saved;
        return fail(w, ERR_FILE_OPEN);
    }
    return put_placeholder(w);
}

ErrCode flic_create_io(FlicWriter *w, const flic_write_io *io, Ushort type, int width, int height,
                       Ulong delay_ms)
{
    if (!io || !io->write) {
        memset(w, 0, sizeof *w);
        return ERR_BAD_ARG;
    }
    ErrCode err = writer_begin(w, type, width, height, delay_ms);
    if (err < 0)
        return err;
    w->io = *io;
    if (!io->seek) {
        w->held = (FlicHeld *)calloc(1, sizeof *w->held);
        if (!w->held) {
            errno = ENOMEM;
            return fail(w, ERR_NO_MEMORY);
        }
    }
    return put_placeholder(w);
}

ErrCode flic_add_frame(FlicWriter *w, const Pixel *pixels, const Uchar *rgb)
{
    if (!w->open || !pixels || !rgb)
        return ERR_BAD_ARG;
    if (w->frames >= FLIC_WRITE_MAX_FRAMES)
        return fail(w, ERR_TOO_BIG);
    Uchar pal[768];
    for (int i = 0; i < 768; i++)
        pal[i] = w->type == FLC_TYPE ? rgb[i] : (Uchar)(rgb[i] >> 2);
    size_t n = (size_t)w->width * w->height;
    ErrCode err;
    if (w->frames == 0) {
        err = write_frame(w, NULL, pixels, NULL, pal);
        memcpy(w->first, pixels, n);
        memcpy(w->first_pal, pal, 768);
        w->oframe2 = (Long)w->offset;
    } else {
        err = write_frame(w, w->prev, pixels, w->prev_pal, pal);
    }
    if (err < 0)
        return fail(w, err);
    memcpy(w->prev, pixels, n);
    memcpy(w->prev_pal, pal, 768);
    w->frames++;
    return ERR_NONE;
}

// Puts the completed header in its place and closes the output: the
// temporary file renamed to the target, the caller's output seeked back
// and written, or the held file handed over in one piece.
static ErrCode put_header(FlicWriter *w, const Uchar *bytes)
{
    if (w->file) {
        if (fseek(w->file, 0, SEEK_SET) != 0 ||
            fwrite(bytes, 1, FLIC_HEAD_SIZE, w->file) != FLIC_HEAD_SIZE || fflush(w->file) != 0)
            return ERR_FILE_WRITE;
        FILE *f = w->file;
        w->file = NULL;
        if (fclose(f) != 0 || rename(w->temp, w->target) != 0) {
            int saved = errno;
            unlink(w->temp);
            errno = saved;
            return ERR_FILE_WRITE;
        }
        return ERR_NONE;
    }
    if (w->held) {
        memcpy(w->held->bytes.p, bytes, FLIC_HEAD_SIZE);
        if (!io_write(&w->io, w->held->bytes.p, w->held->bytes.len))
            return ERR_FILE_WRITE;
        return ERR_NONE;
    }
    errno = 0;
    if (w->io.seek(w->io.user, 0) != 0) {
        if (errno == 0)
            errno = EIO;
        return ERR_FILE_WRITE;
    }
    if (!io_write(&w->io, bytes, FLIC_HEAD_SIZE))
        return ERR_FILE_WRITE;
    // Back at the end, where a caller that goes on writing expects to be.
    errno = 0;
    if (w->io.seek(w->io.user, w->offset) != 0) {
        if (errno == 0)
            errno = EIO;
        return ERR_FILE_WRITE;
    }
    return ERR_NONE;
}

ErrCode flic_finish(FlicWriter *w)
{
    if (!w->open)
        return ERR_BAD_ARG;
    if (w->frames == 0)
        return fail(w, ERR_BAD_ARG);
    ErrCode err = write_frame(w, w->prev, w->first, w->prev_pal, w->first_pal);
    if (err < 0)
        return fail(w, err);

    FlicHead head;
    memset(&head, 0, sizeof head);
    head.size = (Long)w->offset;
    head.type = w->type;
    head.frames = w->frames;
    head.width = w->width;
    head.height = w->height;
    head.depth = 8;
    head.speed = w->speed;
    if (w->type == FLC_TYPE) {
        head.flags = 3; // written completely
        head.oframe1 = FLIC_HEAD_SIZE;
        head.oframe2 = w->oframe2;
    }
    Uchar bytes[FLIC_HEAD_SIZE];
    flic_head_to_bytes(&head, bytes);
    err = put_header(w, bytes);
    if (err < 0)
        return fail(w, err);
    close_writer(w);
    return ERR_NONE;
}

void flic_discard(FlicWriter *w)
{
    close_writer(w);
}

const char *flic_write_err_string(ErrCode err)
{
    switch (err) {
    case ERR_FILE_OPEN:
    case ERR_FILE_WRITE:
        return strerror(errno);
    case ERR_BAD_ARG:
        return "Size, variant or delay out of range, or no frames";
    case ERR_TOO_BIG:
        return "Too many frames or bytes for a flic file";
    case ERR_NOT_FILE:
        return "Not a regular file";
    case ERR_NO_MEMORY:
        return "Not enough memory";
    default:
        return err < 0 ? "Unknown error" : "Success";
    }
}
