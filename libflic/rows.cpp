// The row encoders (libflic/rows.h): the scratch buffers, the cheapest
// BYTE_RUN packets of a row, and the delta row search.
#include "libflic/rows.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>

namespace libflic
{

// ---- scratch ------------------------------------------------------------

void chunk_work_free(ChunkWork *k)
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

ChunkWork *chunk_work_new(int width, int height)
{
    ChunkWork *k = (ChunkWork *)calloc(1, sizeof *k);
    if (!k)
        return NULL;
    size_t n = (size_t)width + 1;
    k->end_cost = (int *)malloc(n * sizeof(int));
    k->end_from = (int *)malloc(n * sizeof(int));
    k->end_kind = (uint8_t *)malloc(n);
    k->start_cost = (int *)malloc(n * sizeof(int));
    k->start_from = (int *)malloc(n * sizeof(int));
    k->copy_key = (int *)malloc(n * sizeof(int));
    k->queue = (int *)malloc(4 * n * sizeof(int));
    k->changed = (uint8_t *)malloc(n);
    // Every packet covers at least one column; long gaps add empty packets.
    k->packets = (Packet *)malloc((n + n / 255 + 2) * sizeof(Packet));
    k->spans = (RowSpan *)malloc((size_t)height * sizeof(RowSpan));
    k->row_breaks = (int *)malloc((size_t)height * sizeof(int));
    if (!k->end_cost || !k->end_from || !k->end_kind || !k->start_cost || !k->start_from ||
        !k->copy_key || !k->queue || !k->changed || !k->packets || !k->spans || !k->row_breaks) {
        chunk_work_free(k);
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

// ---- BYTE_RUN rows -------------------------------------------------------

// The cheapest packets for one row of n pixels: repeats of 1 to 127 equal
// pixels (2 bytes) and copies of 1 to 128 pixels (1 + n bytes). The cost
// of a prefix never falls as it grows, so the longest run ending at a
// column is the best repeat there; copies take the minimum of
// cost - column over the last 128 columns. Leaves the packets in
// k->packets and returns their byte count.
int byte_run_row(ChunkWork *k, const uint8_t *p, int n)
{
    int *cost = k->end_cost;
    int *from = k->end_from;
    uint8_t *kind = k->end_kind;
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
        uint8_t best_kind = PK_REPEAT;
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

// ---- delta rows ---------------------------------------------------------

const DeltaKind FLI_DELTA = {1, 127, 128, 3, 255};
// The packet count is a word whose top two bits mark other words: keep
// them clear.
const DeltaKind FLC_DELTA = {2, 254, 256, 4, 0x3FFF};

int extra_skips(int gap)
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
    ChunkWork *k;
    const DeltaKind *dk;
    const uint8_t *p;
    const uint8_t *changed;
    int n, lambda;
    MinQueue copyq[2], repq[2]; // by column parity; single pixels use [0]
    int z;                      // the last column at which a repeat cannot go on
    int z_seen;                 // columns below this were looked at for z
    int prev_changed;           // the last changed column visited, -1 before the first
    int last_begin;             // the last column where a packet may begin
    int visited[GAP_VISITS];    // the columns visited after prev_changed, in order
    int nvisited;
};

static void search_begin(RowSearch *s, ChunkWork *k, const DeltaKind *dk, const uint8_t *p,
                         const uint8_t *changed, int n, int lambda, int first_column)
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
    int x = (int)((const uint8_t *)c - s->changed);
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
    ChunkWork *k = s->k;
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
    ChunkWork *k = s->k;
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
static int choose_row_end(const RowSearch *s, int last_word, bool *use_last_word)
{
    const int *E = s->k->end_cost;
    int end = -1, best = INF;
    *use_last_word = 0;
    for (int v = 0; v < s->nvisited; v++) {
        int i = s->visited[v];
        if (E[i] >= INF)
            continue;
        int cost = E[i];
        bool word = last_word >= 0 && i < s->n;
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
static int trace_packets(ChunkWork *k, int end)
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
static int delta_row_search(ChunkWork *k, const DeltaKind *dk, const uint8_t *p,
                            const uint8_t *changed, int n, int first, int last, int lambda,
                            int last_word, bool *use_last_word)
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
int delta_row(ChunkWork *k, const DeltaKind *dk, const uint8_t *p, const uint8_t *changed, int n,
              int first, int last, int last_word, bool *use_last_word)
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
void emit_delta_packets(ChunkWork *k, const DeltaKind *dk, const uint8_t *p, Out *o)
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
            out_u8(o, (uint8_t)(Char)-units);
            out_bytes(o, p + pk->start, (size_t)dk->unit);
        }
    }
}

} // namespace libflic
