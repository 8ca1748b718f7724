// The decoder object of the flic._flic module: one flic_decoder over a path,
// a buffer or a Python file object, frames as NumPy arrays.
//
// The GIL is released around every call into the library. A file object is
// read through the library's callbacks, which take the GIL back for the
// Python calls they make; an exception raised there is kept and raised
// again once the library call returns.
#include "python/src/module.h"

#include <errno.h>
#include <string.h>

#include <vector>

namespace
{

// Wraps one library decoder as a Python object that hands out frames, header data and notes.
// Decoder_init picks the kind of input and opens the decoder; the methods that use it then claim
// the object with enter and give it up with leave, so a second thread gets an exception while the
// GIL is released for decoding. File input comes back in through the callbacks, whose Python
// exceptions are parked in the object until fail raises them. Decoder_release closes the decoder
// before it drops the input, and serves both close and deallocation.
struct Decoder {
    // Null until Decoder_init succeeds and again after Decoder_release; enter reports null as a
    // closed animation.
    PyObject_HEAD flic_decoder *d;
    PyObject *source; // the buffer's owner or the file object, kept alive
    Py_buffer view;   // memory input
    // Tells Decoder_release whether view was filled, since releasing an unfilled one must not
    // happen.
    bool has_view;
    PyObject *filename; // for OSError, or None
    PyObject *error;    // an exception a callback raised: (type, value, traceback)
    PyObject *error_value, *error_tb;
    int busy;                                 // a call on another thread holds the decoder
    PyObject *shared_pixels, *shared_palette; // copy=False arrays, made on first use
    int pending, pending_errno;               // a failure after frames that next_many gave
};

// ---- callbacks ------------------------------------------------------------

// Keeps the first exception a callback raised, for the caller.
void keep_error(Decoder *self)
{
    // PyErr_Fetch also clears Python's error indicator, so the callback goes back into the library
    // with no exception set. A later exception is dropped, which leaves the first cause for fail
    // to raise.
    if (!self->error)
        PyErr_Fetch(&self->error, &self->error_value, &self->error_tb);
    else
        PyErr_Clear();
}

// Lets the file object write straight into the library's buffer. The result is the byte count, 0
// included, or -1 with the exception kept and errno set.
int64_t read_cb(void *user, void *buf, size_t size)
{
    Decoder *self = (Decoder *)user;
    // The library call that leads here runs with the GIL released, so it must be taken before any
    // Python object is touched.
    PyGILState_STATE g = PyGILState_Ensure();
    int64_t got = -1;
    // A writable view over the library's own memory: nothing is copied on this side.
    PyObject *mem = PyMemoryView_FromMemory((char *)buf, (Py_ssize_t)size, PyBUF_WRITE);
    PyObject *r = mem ? PyObject_CallMethod(self->source, "readinto", "O", mem) : nullptr;
    if (r == Py_None) {
        // A non-blocking stream with nothing to give: taken as an error.
        Py_DECREF(r);
        // With r null the count check is skipped and got stays -1, which leads to the error path
        // below.
        r = nullptr;
        PyErr_SetString(PyExc_BlockingIOError, "the stream has no data ready");
    }
    if (r) {
        // A result that is no integer gives -1 with an exception already set, and that one is
        // kept. A plain -1, or a count above size, has none yet and gets the ValueError.
        Py_ssize_t n = PyLong_AsSsize_t(r);
        if (n >= 0 && (size_t)n <= size)
            got = n;
        else if (!PyErr_Occurred())
            PyErr_SetString(PyExc_ValueError, "readinto returned a count out of range");
        Py_DECREF(r);
    }
    Py_XDECREF(mem);
    if (got < 0) {
        keep_error(self);
        // Set after the Python calls, which could themselves change errno.
        errno = EIO;
    }
    PyGILState_Release(g);
    return got;
}

// For file objects without readinto: read(size) and a copy.
int64_t read_cb_plain(void *user, void *buf, size_t size)
{
    Decoder *self = (Decoder *)user;
    PyGILState_STATE g = PyGILState_Ensure();
    int64_t got = -1;
    PyObject *r = PyObject_CallMethod(self->source, "read", "n", (Py_ssize_t)size);
    if (r) {
        Py_buffer b;
        if (PyObject_GetBuffer(r, &b, PyBUF_SIMPLE) == 0) {
            // The length is checked before the copy, as an object may return more than it was
            // asked for and would overrun the library's buffer.
            if ((size_t)b.len <= size) {
                memcpy(buf, b.buf, (size_t)b.len);
                got = b.len;
            } else {
                PyErr_SetString(PyExc_ValueError, "read returned more bytes than asked for");
            }
            // The view must be released before the object it came from loses its reference.
            PyBuffer_Release(&b);
        }
        Py_DECREF(r);
    }
    if (got < 0) {
        keep_error(self);
        errno = EIO;
    }
    PyGILState_Release(g);
    return got;
}

// Moves the file object to an absolute offset. Only failure counts: the position that seek returns
// is ignored.
int seek_cb(void *user, uint64_t offset)
{
    Decoder *self = (Decoder *)user;
    PyGILState_STATE g = PyGILState_Ensure();
    PyObject *r = PyObject_CallMethod(self->source, "seek", "K", (unsigned long long)offset);
    int rc = r ? 0 : -1;
    Py_XDECREF(r);
    if (rc) {
        keep_error(self);
        errno = EIO;
    }
    PyGILState_Release(g);
    return rc;
}

// Raises what a callback kept, else the library's failure. Returns null.
PyObject *fail(Decoder *self, int result, int sys_errno)
{
    if (self->error) {
        // PyErr_Restore takes over the three references, so the fields are nulled without a
        // decrement; this also frees the slot for the next exception.
        PyErr_Restore(self->error, self->error_value, self->error_tb);
        self->error = self->error_value = self->error_tb = nullptr;
        return nullptr;
    }
    return raise_result(result, sys_errno, self->filename);
}

PyObject *fail(Decoder *self, int result, int sys_errno);

// Only one thread at a time may use a decoder; the GIL guards the flag. A
// failure that next_many held back (it gave the frames before it) is
// raised by the next call that decodes.
bool enter(Decoder *self, bool decodes = false)
{
    // Checked before the busy flag is taken, so this way out needs no leave. The failure is
    // cleared first and is thus raised once; the call after it goes on to the decoder.
    if (decodes && self->pending && self->d) {
        int r = self->pending, e = self->pending_errno;
        self->pending = 0;
        fail(self, r, e);
        return false;
    }
    if (!self->d) {
        PyErr_SetString(PyExc_ValueError, "the animation is closed");
        return false;
    }
    if (self->busy) {
        PyErr_SetString(PyExc_RuntimeError, "the animation is in use by another thread");
        return false;
    }
    // Testing and setting the flag needs no lock, as no Python code runs and the GIL is not
    // released in between.
    self->busy = 1;
    return true;
}

// Must be reached on every way out after a successful enter, or all later calls would find the
// decoder busy.
void leave(Decoder *self)
{
    self->busy = 0;
}

// ---- the type -------------------------------------------------------------

int Decoder_init(Decoder *self, PyObject *args, PyObject *kw)
{
    static const char *names[] = {"source", "max_pixels", "loop", nullptr};
    PyObject *source;
    unsigned long long max_pixels = 0;
    int loop = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "O|Kp", (char **)names, &source, &max_pixels, &loop))
        return -1;
    // Python allows __init__ to be called again on a live object; a second run would overwrite the
    // decoder and the input reference it still holds.
    if (self->d || self->source) {
        PyErr_SetString(PyExc_RuntimeError, "the decoder is already open");
        return -1;
    }
    flic_options opt = {};
    opt.struct_size = sizeof opt;
    opt.max_pixels = max_pixels;
    int sys = 0, r;
    flic_decoder *d = nullptr;
    // None is the filename until a better one is found, so fail has an object to pass on.
    Py_INCREF(Py_None);
    self->filename = Py_None;

    // The order of the tests decides: a bytes object is taken as the animation's data, not as a
    // path, and an object with both a buffer and a read method is used as a buffer.
    if (PyUnicode_Check(source) || PyObject_HasAttrString(source, "__fspath__")) {
        PyObject *encoded = nullptr;
        if (!PyUnicode_FSConverter(source, &encoded))
            return -1;
        // The name is kept for error messages in the form the caller gave it, while the encoded
        // bytes go to the library. Failing to get it is no reason to stop, so None stands in and
        // the exception is cleared.
        PyObject *name = PyOS_FSPath(source);
        Py_SETREF(self->filename, name ? name : Py_NewRef(Py_None));
        PyErr_Clear();
        const char *path = PyBytes_AS_STRING(encoded);
        Py_BEGIN_ALLOW_THREADS r = flic_decoder_open_path(&d, path, &opt, &sys);
        // path points into encoded, so the bytes object must outlive the open call.
        Py_END_ALLOW_THREADS Py_DECREF(encoded);
    } else if (PyObject_CheckBuffer(source)) {
        if (PyObject_GetBuffer(source, &self->view, PyBUF_C_CONTIGUOUS) != 0)
            return -1;
        // From here on Decoder_release gives the view back. The exported buffer stays held as long
        // as the decoder, which was given its address.
        self->has_view = true;
        self->source = Py_NewRef(source);
        Py_BEGIN_ALLOW_THREADS r =
            flic_decoder_open_memory(&d, self->view.buf, (size_t)self->view.len, &opt, &sys);
        Py_END_ALLOW_THREADS
    } else if (PyObject_HasAttrString(source, "read")) {
        self->source = Py_NewRef(source);
        PyObject *name = PyObject_GetAttrString(source, "name");
        // A file opened from a descriptor has an integer as its name; that is no use as a
        // filename, so None stays. Py_SETREF takes over the reference to name, and the other
        // branch drops it.
        if (name && (PyUnicode_Check(name) || PyBytes_Check(name)))
            Py_SETREF(self->filename, name);
        else
            Py_XDECREF(name);
        PyErr_Clear();
        bool seekable = false;
        PyObject *s = PyObject_HasAttrString(source, "seekable")
                          ? PyObject_CallMethod(source, "seekable", nullptr)
                          : nullptr;
        if (s) {
            // A missing method, an exception or a false answer all count as not seekable, and then
            // the library gets no seek callback.
            seekable = PyObject_IsTrue(s) == 1;
            Py_DECREF(s);
        }
        PyErr_Clear();
        flic_io io = {};
        io.struct_size = sizeof io;
        io.read = PyObject_HasAttrString(source, "readinto") ? read_cb : read_cb_plain;
        io.seek = seekable ? seek_cb : nullptr;
        // The library gets a bare pointer without a reference. Decoder_release closes the decoder
        // before the object goes away, so the pointer stays valid for the callbacks.
        io.user = self;
        Py_BEGIN_ALLOW_THREADS r = flic_decoder_open_io(&d, &io, &opt, &sys);
        Py_END_ALLOW_THREADS
    } else {
        PyErr_Format(PyExc_TypeError,
                     "flic.open takes a path, bytes-like data or a binary file object, not %.80s",
                     Py_TYPE(source)->tp_name);
        return -1;
    }
    // An exception from the file object during opening goes before the library's result code, as
    // fail looks at the kept one first.
    if (r != FLIC_OK) {
        fail(self, r, sys);
        return -1;
    }
    // Stored only after a successful open, so enter refuses an object whose opening failed.
    self->d = d;
    flic_decoder_set_loop(d, loop);
    return 0;
}

// Frees the decoder and its input, and can be repeated: each part is tested and then marked as
// gone. The order matters, since the decoder may still use the buffer or file object until it is
// closed.
void Decoder_release(Decoder *self)
{
    if (self->d) {
        flic_decoder *d = self->d;
        // Nulled before the GIL is released, so that another thread finds the decoder closed
        // instead of using or closing it a second time.
        self->d = nullptr;
        Py_BEGIN_ALLOW_THREADS flic_decoder_close(d);
        Py_END_ALLOW_THREADS
    }
    if (self->has_view) {
        PyBuffer_Release(&self->view);
        self->has_view = false;
    }
    Py_CLEAR(self->source);
    Py_CLEAR(self->shared_pixels);
    Py_CLEAR(self->shared_palette);
}

// Runs when the last reference goes, whether or not close was called. An exception still kept is
// dropped without being raised.
void Decoder_dealloc(Decoder *self)
{
    // Untracked first, so the garbage collector cannot visit the object while its fields are being
    // taken down.
    PyObject_GC_UnTrack(self);
    Decoder_release(self);
    Py_CLEAR(self->filename);
    Py_CLEAR(self->error);
    Py_CLEAR(self->error_value);
    Py_CLEAR(self->error_tb);
    // An instance of a heap type owns a reference to its type. The type is remembered here because
    // self is gone after tp_free, and it is released last because tp_free is looked up in it.
    PyTypeObject *tp = Py_TYPE(self);
    tp->tp_free(self);
    Py_DECREF(tp);
}

// Shows the garbage collector references this object owns, so that cycles through the file object
// can be found. The type is among them because instances of heap types hold a reference to it.
int Decoder_traverse(Decoder *self, visitproc visit, void *arg)
{
    Py_VISIT(self->source);
    Py_VISIT(self->filename);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

// Tests the busy flag itself instead of calling enter, since enter would raise on an already
// closed decoder and close may be repeated. Closing during another thread's call would free the
// decoder under it.
PyObject *Decoder_close(Decoder *self, PyObject *)
{
    if (self->busy) {
        PyErr_SetString(PyExc_RuntimeError, "the animation is in use by another thread");
        return nullptr;
    }
    Decoder_release(self);
    Py_RETURN_NONE;
}

PyObject *Decoder_info(Decoder *self, PyObject *)
{
    if (!enter(self))
        return nullptr;
    const flic_info *i = flic_decoder_info(self->d);
    leave(self);
    return Py_BuildValue(
        "{s:I,s:I,s:I,s:I,s:I,s:I,s:I,s:I,s:I,s:I,s:I,s:I,s:I,s:O,s:I,s:K,s:K,s:K,s:I,s:I,s:I,s:I}",
        "type", (unsigned)i->type, "width", (unsigned)i->width, "height", (unsigned)i->height,
        "depth", (unsigned)i->depth, "flags", (unsigned)i->flags, "aspect_dx",
        (unsigned)i->aspect_dx, "aspect_dy", (unsigned)i->aspect_dy, "speed", i->speed, "delay_num",
        i->delay_num, "delay_den", i->delay_den, "delay_ms", i->delay_ms, "frames", i->frames,
        "frames_found", i->frames_found, "has_ring", i->has_ring ? Py_True : Py_False, "size_field",
        i->size_field, "input_size", (unsigned long long)i->input_size, "oframe1",
        (unsigned long long)i->oframe1, "oframe2", (unsigned long long)i->oframe2, "creator",
        i->creator, "updater", i->updater, "created", i->created, "updated", i->updated);
}

// An array the decoder fills: a picture from the pool, a palette new.
PyObject *new_array(int rows, int cols, int planes)
{
    npy_intp dims[3] = {rows, cols, planes};
    // planes is 0 for two-dimensional arrays. The test goes by shape alone, so a picture of 256
    // rows and 3 columns also gets a new array.
    if (rows == 256 && cols == 3 && !planes)
        return PyArray_SimpleNew(2, dims, NPY_UINT8);
    return pooled_array(planes ? 3 : 2, dims);
}

// Makes the array on first use and hands out the same one afterwards. The slot keeps one reference
// and the caller gets another, so the array lives on when the caller drops it.
PyObject *shared(PyObject **slot, int rows, int cols)
{
    if (!*slot) {
        *slot = new_array(rows, cols, 0);
        if (!*slot)
            return nullptr;
        // Python code may not write to the array, but the decoder still does through its data
        // pointer: a later next(False) changes what the earlier one returned.
        PyArray_CLEARFLAGS((PyArrayObject *)*slot, NPY_ARRAY_WRITEABLE);
    }
    return Py_NewRef(*slot);
}

// next(copy) -> None at the end, else (index, is_ring, palette_changed,
// partial, delay_num, delay_den, delay_ms, offset, indices, palette).
PyObject *Decoder_next(Decoder *self, PyObject *arg)
{
    int copy = PyObject_IsTrue(arg);
    // A truth test that raised gives -1 and returns before enter, so there is no flag to clear.
    if (copy < 0 || !enter(self, true))
        return nullptr;
    const flic_info *info = flic_decoder_info(self->d);
    PyObject *pixels, *palette;
    if (copy) {
        pixels = new_array(info->height, info->width, 0);
        palette = new_array(256, 3, 0);
    } else {
        pixels = shared(&self->shared_pixels, info->height, info->width);
        palette = shared(&self->shared_palette, 256, 3);
    }
    // One of the two may have been made; both are dropped, and the decoder is given up before the
    // exception goes out.
    if (!pixels || !palette) {
        Py_XDECREF(pixels);
        Py_XDECREF(palette);
        leave(self);
        return nullptr;
    }
    uint8_t *px = (uint8_t *)PyArray_DATA((PyArrayObject *)pixels);
    uint8_t *pal = (uint8_t *)PyArray_DATA((PyArrayObject *)palette);
    flic_frame f = {};
    f.struct_size = sizeof f;
    int r;
    flic_decoder *d = self->d;
    // The GIL is off while the decoder writes into the arrays. The data pointers were taken
    // beforehand, and the busy flag keeps other threads from this decoder.
    Py_BEGIN_ALLOW_THREADS r = flic_decoder_next(d, px, pal, &f);
    Py_END_ALLOW_THREADS leave(self);
    if (r != FLIC_OK) {
        Py_DECREF(pixels);
        Py_DECREF(palette);
        // The end of the animation is None only if no callback raised; a kept exception is raised
        // even then.
        if (r == FLIC_END && !self->error)
            Py_RETURN_NONE;
        return fail(self, r, flic_decoder_errno(self->d));
    }
    PyObject *t = PyTuple_New(10);
    if (!t) {
        Py_DECREF(pixels);
        Py_DECREF(palette);
        return nullptr;
    }
    // PyTuple_SET_ITEM takes over the reference it is given, so pixels and palette belong to the
    // tuple from here and must not be dropped again.
    PyTuple_SET_ITEM(t, 0, PyLong_FromUnsignedLong(f.index));
    PyTuple_SET_ITEM(t, 1, PyBool_FromLong(f.is_ring));
    PyTuple_SET_ITEM(t, 2, PyBool_FromLong(f.palette_changed));
    PyTuple_SET_ITEM(t, 3, PyBool_FromLong(f.partial));
    PyTuple_SET_ITEM(t, 4, PyLong_FromUnsignedLong(f.delay_num));
    PyTuple_SET_ITEM(t, 5, PyLong_FromUnsignedLong(f.delay_den));
    PyTuple_SET_ITEM(t, 6, PyLong_FromUnsignedLong(f.delay_ms));
    PyTuple_SET_ITEM(t, 7, PyLong_FromUnsignedLongLong(f.offset));
    PyTuple_SET_ITEM(t, 8, pixels);
    PyTuple_SET_ITEM(t, 9, palette);
    return t;
}

// next_many(count) -> [tuple as next(True) gives, ...]: up to `count`
// frames into fresh arrays in one stretch without the GIL, so that
// threads decoding at once hand the GIL over once per batch, not per frame.
// Fewer frames come at the end; an empty list after it.
PyObject *Decoder_next_many(Decoder *self, PyObject *arg)
{
    Py_ssize_t count = PyLong_AsSsize_t(arg);
    // -1 can be a real argument or a failed conversion; only the exception tells them apart. Real
    // values below 1 are then treated as 1.
    if ((count < 0 && PyErr_Occurred()) || !enter(self, true))
        return nullptr;
    if (count < 1)
        count = 1;
    const flic_info *info = flic_decoder_info(self->d);
    // Pictures sit at even places and palettes at the odd place after them: frame 3 uses 6 and 7.
    // All are made up front, because making arrays needs the GIL that the decoding loop gives up.
    std::vector<PyObject *> arrays((size_t)count * 2, nullptr);
    bool ok = true;
    for (size_t i = 0; i < arrays.size() && ok; i += 2) {
        arrays[i] = new_array(info->height, info->width, 0);
        arrays[i + 1] = new_array(256, 3, 0);
        ok = arrays[i] && arrays[i + 1];
    }
    std::vector<flic_frame> frames((size_t)count);
    Py_ssize_t got = 0;
    int r = FLIC_OK;
    if (ok) {
        flic_decoder *d = self->d;
        // No Python object may be created or released in this loop. The break leaves just the
        // loop, so the GIL is taken back below in every case.
        Py_BEGIN_ALLOW_THREADS for (; got < count; got++)
        {
            flic_frame &f = frames[(size_t)got];
            f = flic_frame();
            f.struct_size = sizeof f;
            r = flic_decoder_next(
                d, (uint8_t *)PyArray_DATA((PyArrayObject *)arrays[2 * (size_t)got]),
                (uint8_t *)PyArray_DATA((PyArrayObject *)arrays[2 * (size_t)got + 1]), &f);
            if (r != FLIC_OK)
                break;
        }
        Py_END_ALLOW_THREADS
    }
    leave(self);
    // When an array could not be made, the list stays null and the exception already set goes out
    // after the clean-up.
    PyObject *list = ok ? PyList_New(got) : nullptr;
    for (Py_ssize_t i = 0; list && i < got; i++) {
        const flic_frame &f = frames[(size_t)i];
        PyObject *t = PyTuple_New(10);
        if (!t) {
            // Dropping the list frees the tuples already in it with their arrays; the arrays not
            // yet handed over are released by the loop below.
            Py_CLEAR(list);
            break;
        }
        PyTuple_SET_ITEM(t, 0, PyLong_FromUnsignedLong(f.index));
        PyTuple_SET_ITEM(t, 1, PyBool_FromLong(f.is_ring));
        PyTuple_SET_ITEM(t, 2, PyBool_FromLong(f.palette_changed));
        PyTuple_SET_ITEM(t, 3, PyBool_FromLong(f.partial));
        PyTuple_SET_ITEM(t, 4, PyLong_FromUnsignedLong(f.delay_num));
        PyTuple_SET_ITEM(t, 5, PyLong_FromUnsignedLong(f.delay_den));
        PyTuple_SET_ITEM(t, 6, PyLong_FromUnsignedLong(f.delay_ms));
        PyTuple_SET_ITEM(t, 7, PyLong_FromUnsignedLongLong(f.offset));
        PyTuple_SET_ITEM(t, 8, arrays[2 * (size_t)i]);
        PyTuple_SET_ITEM(t, 9, arrays[2 * (size_t)i + 1]);
        // The tuple owns both arrays now; nulling the places keeps the clean-up loop from
        // releasing them a second time. With 8 asked for and 5 decoded, places 10 to 15 are what
        // that loop frees.
        arrays[2 * (size_t)i] = arrays[2 * (size_t)i + 1] = nullptr;
        PyList_SET_ITEM(list, i, t);
    }
    for (PyObject *a : arrays)
        Py_XDECREF(a);
    if (!list)
        return nullptr;
    // With no frame to give there is nothing to hold back, so the failure is raised at once.
    if (got == 0 && r != FLIC_END) {
        Py_DECREF(list);
        return fail(self, r, flic_decoder_errno(self->d));
    }
    // If the sixth of 8 frames fails, five tuples are returned now, and the next call to next or
    // next_many raises. An exception kept by a callback stays in the object until then too.
    if (r != FLIC_OK && r != FLIC_END) {
        // The frames before the failure come out; the failure with the next call.
        self->pending = r;
        self->pending_errno = flic_decoder_errno(self->d);
    }
    return list;
}

// Frames count from 0, so the last valid index is frames_found - 1. A negative argument already
// fails in the conversion.
PyObject *Decoder_seek(Decoder *self, PyObject *arg)
{
    unsigned long index = PyLong_AsUnsignedLong(arg);
    // The conversion's error value is also a valid unsigned number, so the exception itself is
    // tested.
    if (PyErr_Occurred() || !enter(self))
        return nullptr;
    // The check is made at full width, before the cast to 32 bits below, so a huge index cannot
    // wrap round to a valid one.
    if (index >= flic_decoder_info(self->d)->frames_found) {
        leave(self);
        PyErr_Format(PyExc_IndexError, "frame %lu is past the %u frames of the animation", index,
                     flic_decoder_info(self->d)->frames_found);
        return nullptr;
    }
    flic_decoder *d = self->d;
    int r;
    Py_BEGIN_ALLOW_THREADS r = flic_decoder_seek(d, (uint32_t)index);
    Py_END_ALLOW_THREADS leave(self);
    if (r != FLIC_OK)
        return fail(self, r, flic_decoder_errno(self->d));
    Py_RETURN_NONE;
}

PyObject *Decoder_set_loop(Decoder *self, PyObject *arg)
{
    int on = PyObject_IsTrue(arg);
    if (on < 0 || !enter(self))
        return nullptr;
    flic_decoder_set_loop(self->d, on);
    leave(self);
    Py_RETURN_NONE;
}

// notes(start) -> [(kind, damage, frame, offset, value, text), ...] from
// note `start` on.
PyObject *Decoder_notes(Decoder *self, PyObject *arg)
{
    Py_ssize_t start = PyLong_AsSsize_t(arg);
    if ((start < 0 && PyErr_Occurred()) || !enter(self))
        return nullptr;
    size_t n = flic_decoder_note_count(self->d);
    uint32_t frames = flic_decoder_info(self->d)->frames_found;
    PyObject *list = PyList_New(0);
    // A negative start means from the first note on; one past the last gives an empty list.
    for (size_t i = start < 0 ? 0 : (size_t)start; list && i < n; i++) {
        const flic_note *note = flic_decoder_note(self->d, i);
        char text[256];
        flic_note_format(note, frames, text, sizeof text);
        PyObject *t = Py_BuildValue("(iOLKLs)", note->kind, note->damage ? Py_True : Py_False,
                                    (long long)note->frame, (unsigned long long)note->offset,
                                    (long long)note->value, text);
        // On failure the list is cleared, which ends the loop and returns null with the exception
        // set. The append adds its own reference, so t is dropped either way.
        if (!t || PyList_Append(list, t) != 0)
            Py_CLEAR(list);
        Py_XDECREF(t);
    }
    leave(self);
    return list;
}

PyObject *Decoder_damaged(Decoder *self, PyObject *)
{
    if (!enter(self))
        return nullptr;
    int dmg = flic_decoder_damaged(self->d);
    leave(self);
    return PyBool_FromLong(dmg);
}

PyObject *Decoder_notes_dropped(Decoder *self, PyObject *)
{
    if (!enter(self))
        return nullptr;
    size_t n = flic_decoder_notes_dropped(self->d);
    leave(self);
    return PyLong_FromSize_t(n);
}

// METH_O hands over the single argument itself, not a tuple, which is why these methods convert
// arg directly. The null entry ends the table.
PyMethodDef Decoder_methods[] = {
    {"close", (PyCFunction)Decoder_close, METH_NOARGS, "Closes the decoder (safe to repeat)."},
    {"info", (PyCFunction)Decoder_info, METH_NOARGS, "The header and what the file holds."},
    {"next", (PyCFunction)Decoder_next, METH_O, "The next frame as a tuple, or None."},
    {"next_many", (PyCFunction)Decoder_next_many, METH_O,
     "Up to `count` frames in fresh arrays, decoded in one go."},
    {"seek", (PyCFunction)Decoder_seek, METH_O, "Makes frame `index` the next one."},
    {"set_loop", (PyCFunction)Decoder_set_loop, METH_O, "Looping on or off."},
    {"notes", (PyCFunction)Decoder_notes, METH_O, "The notes from index `start` on."},
    {"damaged", (PyCFunction)Decoder_damaged, METH_NOARGS, "Whether damage was noted."},
    {"notes_dropped", (PyCFunction)Decoder_notes_dropped, METH_NOARGS,
     "Notes not kept past the limit."},
    {nullptr, nullptr, 0, nullptr}};

// PyType_GenericNew gives zeroed memory, so the pointers and flags start out null and false;
// Decoder_init and Decoder_release rely on that.
PyType_Slot Decoder_slots[] = {
    {Py_tp_doc, (void *)"Decoder(source, max_pixels=0, loop=False): the library's decoder."},
    {Py_tp_init, (void *)Decoder_init},
    {Py_tp_dealloc, (void *)Decoder_dealloc},
    {Py_tp_traverse, (void *)Decoder_traverse},
    {Py_tp_methods, Decoder_methods},
    {Py_tp_new, (void *)PyType_GenericNew},
    {0, nullptr}};

// A type with the GC flag must have a traverse slot, and its deallocator must untrack the object
// first.
PyType_Spec Decoder_spec = {"flic._flic.Decoder", sizeof(Decoder), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, Decoder_slots};

} // namespace

// Returns false with a Python exception set. On success the module takes over the reference to the
// type.
bool add_decoder_type(PyObject *module)
{
    PyObject *t = PyType_FromSpec(&Decoder_spec);
    return t && PyModule_AddObject(module, "Decoder", t) == 0;
}
