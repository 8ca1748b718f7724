// A frame's bytes, and the workers that build frames in parallel: a ring of
// places, each holding one frame's picture, palette and built bytes. Frame
// i lives in place i % places and is built from its own picture and the
// picture in the place before; a place is reused only once the frame after
// it is handed out, so a worker always finds the picture it starts from.
//
// A build without threads (the WebAssembly one) has no workers: the pool is
// never made and the encoder builds every frame on the caller's thread.
#include "libflic/frames.h"

#include <stdlib.h>
#include <string.h>

#include "flic/flic.h"
#include "libflic/libflic.h"

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define FLIC_NO_THREADS 1
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace libflic
{

int frame_build(ChunkWork *k, bool flc, int width, int height, const uint8_t *prev,
                const uint8_t *cur, const uint8_t *old_pal, const uint8_t *pal, Out *frame)
{
    frame->len = 0;
    frame->failed = 0;
    int err;
    const Out *pal_chunk = palette_chunk(k, flc, old_pal, pal, &err);
    if (err < 0)
        return err;
    PixelChoice pix;
    err = choose_pixels(k, flc, width, height, prev, cur, &pix);
    if (err < 0)
        return err;
    FrameHead head;
    memset(&head, 0, sizeof head);
    head.size = (int32_t)(FRAME_HEAD_SIZE + (pal_chunk ? pal_chunk->len : 0) + pix.size);
    head.type = FRAME_TYPE;
    head.chunks = (uint16_t)((pal_chunk ? 1 : 0) + (pix.kind != PIX_NONE ? 1 : 0));
    uint8_t bytes[FRAME_HEAD_SIZE];
    frame_head_to_bytes(&head, bytes);
    if (!out_room(frame, (size_t)head.size))
        return FLIC_ERR_NO_MEMORY;
    out_bytes(frame, bytes, FRAME_HEAD_SIZE);
    if (pal_chunk)
        out_bytes(frame, pal_chunk->p, pal_chunk->len);
    if (pix.kind == PIX_BLACK || pix.kind == PIX_LITERAL) {
        ChunkHead ch;
        ch.size = (int32_t)pix.size;
        ch.type = pix.kind == PIX_BLACK ? BLACK : LITERAL;
        uint8_t cb[CHUNK_HEAD_SIZE];
        chunk_head_to_bytes(&ch, cb);
        out_bytes(frame, cb, CHUNK_HEAD_SIZE);
        if (pix.kind == PIX_LITERAL)
            out_bytes(frame, cur, (size_t)width * height);
    } else if (const Out *built = pixel_chunk(k, &pix)) {
        out_bytes(frame, built->p, built->len);
    }
    return frame->failed ? FLIC_ERR_NO_MEMORY : FLIC_OK;
}

#ifdef FLIC_NO_THREADS

int frame_pool_processors(void)
{
    return 1;
}

FramePool *frame_pool_new(int, bool, int, int, int *started)
{
    *started = 1;
    return NULL;
}

bool frame_pool_full(const FramePool *)
{
    return false;
}

void frame_pool_submit(FramePool *, const uint8_t *, const uint8_t *) {}

bool frame_pool_next(FramePool *, bool, const Out **, int *)
{
    return false;
}

void frame_pool_free(FramePool *) {}

#else

struct Place {
    uint8_t *pixels;
    uint8_t pal[768];
    Out bytes;
    int err;
    bool built;
};

struct FramePool {
    pthread_mutex_t m;
    pthread_cond_t work, built;
    pthread_t *threads;
    ChunkWork **works; // one per worker
    int nworks, nthreads;
    Place *places;
    uint32_t nplaces;
    uint32_t submitted; // frames submitted, numbered from 0
    uint32_t taken;     // frames a worker has begun
    uint32_t handed;    // frames handed out by frame_pool_next
    bool closing;
    bool flc;
    int width, height;
};

struct WorkerStart {
    FramePool *pool;
    ChunkWork *work;
};

int frame_pool_processors(void)
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (int)n : 1;
}

static void *worker(void *arg)
{
    FramePool *p = ((WorkerStart *)arg)->pool;
    ChunkWork *k = ((WorkerStart *)arg)->work;
    free(arg);
    pthread_mutex_lock(&p->m);
    for (;;) {
        while (!p->closing && p->taken == p->submitted)
            pthread_cond_wait(&p->work, &p->m);
        if (p->closing)
            break;
        uint32_t i = p->taken++;
        Place *at = &p->places[i % p->nplaces];
        const Place *before = i ? &p->places[(i - 1) % p->nplaces] : NULL;
        pthread_mutex_unlock(&p->m);
        at->err = frame_build(k, p->flc, p->width, p->height, before ? before->pixels : NULL,
                              at->pixels, before ? before->pal : NULL, at->pal, &at->bytes);
        pthread_mutex_lock(&p->m);
        at->built = true;
        pthread_cond_broadcast(&p->built);
    }
    pthread_mutex_unlock(&p->m);
    return NULL;
}

// The pool's memory, without workers; NULL when it is short.
static FramePool *pool_alloc(int threads, bool flc, int width, int height)
{
    FramePool *p = (FramePool *)calloc(1, sizeof *p);
    if (!p)
        return NULL;
    p->flc = flc;
    p->width = width;
    p->height = height;
    // Two places a worker and two more: each worker can start a frame
    // while the oldest ones wait to be written.
    p->nplaces = 2 * (uint32_t)threads + 2;
    p->threads = (pthread_t *)calloc((size_t)threads, sizeof *p->threads);
    p->works = (ChunkWork **)calloc((size_t)threads, sizeof *p->works);
    p->places = (Place *)calloc(p->nplaces, sizeof *p->places);
    bool ok = p->threads && p->works && p->places;
    for (uint32_t i = 0; ok && i < p->nplaces; i++)
        ok = (p->places[i].pixels = (uint8_t *)malloc((size_t)width * height)) != NULL;
    if (p->works)
        p->nworks = threads;
    for (int i = 0; ok && i < threads; i++)
        ok = (p->works[i] = chunk_work_new(width, height)) != NULL;
    pthread_mutex_init(&p->m, NULL);
    pthread_cond_init(&p->work, NULL);
    pthread_cond_init(&p->built, NULL);
    if (!ok) {
        frame_pool_free(p);
        return NULL;
    }
    return p;
}

FramePool *frame_pool_new(int threads, bool flc, int width, int height, int *started)
{
    *started = 1;
    if (threads < 2)
        return NULL;
    FramePool *p = pool_alloc(threads, flc, width, height);
    if (!p)
        return NULL;
    for (int i = 0; i < threads; i++) {
        WorkerStart *s = (WorkerStart *)malloc(sizeof *s);
        if (!s)
            break;
        s->pool = p;
        s->work = p->works[i];
        if (pthread_create(&p->threads[i], NULL, worker, s) != 0) {
            free(s);
            break;
        }
        p->nthreads++;
    }
    if (p->nthreads < 2) {
        frame_pool_free(p);
        return NULL;
    }
    *started = p->nthreads;
    return p;
}

bool frame_pool_full(const FramePool *p)
{
    return p->submitted - p->handed >= p->nplaces - 1;
}

void frame_pool_submit(FramePool *p, const uint8_t *pixels, const uint8_t *pal)
{
    // No worker uses this place: the frame after its last one was handed
    // out (or it was never used), and only this thread hands out frames.
    Place *at = &p->places[p->submitted % p->nplaces];
    memcpy(at->pixels, pixels, (size_t)p->width * p->height);
    memcpy(at->pal, pal, 768);
    at->built = false;
    pthread_mutex_lock(&p->m);
    p->submitted++;
    pthread_cond_signal(&p->work);
    pthread_mutex_unlock(&p->m);
}

bool frame_pool_next(FramePool *p, bool wait, const Out **frame, int *err)
{
    if (p->handed == p->submitted)
        return false;
    Place *at = &p->places[p->handed % p->nplaces];
    pthread_mutex_lock(&p->m);
    while (wait && !at->built)
        pthread_cond_wait(&p->built, &p->m);
    bool built = at->built;
    pthread_mutex_unlock(&p->m);
    if (!built)
        return false;
    p->handed++;
    *frame = &at->bytes;
    *err = at->err;
    return true;
}

void frame_pool_free(FramePool *p)
{
    if (!p)
        return;
    pthread_mutex_lock(&p->m);
    p->closing = true;
    pthread_cond_broadcast(&p->work);
    pthread_mutex_unlock(&p->m);
    for (int i = 0; i < p->nthreads; i++)
        pthread_join(p->threads[i], NULL);
    pthread_mutex_destroy(&p->m);
    pthread_cond_destroy(&p->work);
    pthread_cond_destroy(&p->built);
    for (uint32_t i = 0; p->places && i < p->nplaces; i++) {
        free(p->places[i].pixels);
        out_free(&p->places[i].bytes);
    }
    for (int i = 0; i < p->nworks; i++)
        chunk_work_free(p->works[i]);
    free(p->places);
    free(p->works);
    free(p->threads);
    free(p);
}

#endif

} // namespace libflic
