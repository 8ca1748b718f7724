// The encoder object of the flic._flic module: one flic_encoder writing a
// path (under a temporary name, renamed on finish) or a Python file object
// through the library's callbacks.
#include "python/src/module.h"

#include <errno.h>
#include <string.h>

namespace
{

// Wraps one library encoder as a Python object that takes frames and writes them to a path or a
// file object. Encoder_init opens the target, Encoder_add passes on a picture and its palette, and
// Encoder_finish completes the output and closes; Encoder_close ends without completing. The GIL
// is released during the encoding calls, with a busy flag to turn other threads away, and the
// callbacks take it back to call the file object. An exception raised there is kept until the
// library returns, when fail raises it in place of the library's own error.
struct Encoder {
    PyObject_HEAD flic_encoder *e;
    PyObject *target; // the file object, or null for a path
    PyObject *filename;
    uint64_t base; // the file object's position when the encoder began
    // Fixed at creation: Encoder_add accepts only pictures of width * height bytes.
    int width, height;
    int busy;
    PyObject *error, *error_value, *error_tb; // raised by a callback
};

// Moves the current exception into the object, or drops it if one is already held, so the first
// failure is the one reported. Either way Python's error indicator is clear afterwards.
void keep_error(Encoder *self)
{
    if (!self->error)
        PyErr_Fetch(&self->error, &self->error_value, &self->error_tb);
    else
        PyErr_Clear();
}

// Gives the library's buffer to the file object's write method until all of it is taken. Returns
// the full size or -1, so the library never sees a partial count.
int64_t write_cb(void *user, const void *buf, size_t size)
{
    Encoder *self = (Encoder *)user;
    PyGILState_STATE g = PyGILState_Ensure();
    int64_t put = -1;
    // Raw streams may take less than all: write the rest.
    PyObject *mem = PyMemoryView_FromMemory((char *)buf, (Py_ssize_t)size, PyBUF_READ);
    size_t done = 0;
    while (mem && done < size) {
        // If 100 bytes are to go and the first write takes 60, the second gets the slice from 60
        // to 100.
        PyObject *part =
            done ? PySequence_GetSlice(mem, (Py_ssize_t)done, (Py_ssize_t)size) : Py_NewRef(mem);
        PyObject *r = part ? PyObject_CallMethod(self->target, "write", "O", part) : nullptr;
        Py_XDECREF(part);
        if (!r)
            break;
        // A write that returns None is counted as having taken the whole rest.
        Py_ssize_t n = r == Py_None ? (Py_ssize_t)(size - done) : PyLong_AsSsize_t(r);
        Py_DECREF(r);
        // A count of 0 would repeat the same write for ever, and one beyond the rest would push
        // done past size. A failed conversion also ends here with its own exception, which is
        // kept.
        if (n <= 0 || (size_t)n > size - done) {
            if (!PyErr_Occurred())
                PyErr_SetString(PyExc_OSError, "the file object took no bytes");
            break;
        }
        done += (size_t)n;
    }
    Py_XDECREF(mem);
    // The exception is tested too, as with size 0 the counts agree even if the view could not be
    // made.
    if (done == size && !PyErr_Occurred())
        put = (int64_t)size;
    else {
        keep_error(self);
        errno = EIO;
    }
    PyGILState_Release(g);
    return put;
}

// The library counts from the start of its own output, so base is added: if the file object stood
// at 100, offset 4 goes to 104.
int seek_cb(void *user, uint64_t offset)
{
    Encoder *self = (Encoder *)user;
    PyGILState_STATE g = PyGILState_Ensure();
    PyObject *r =
        PyObject_CallMethod(self->target, "seek", "K", (unsigned long long)(self->base + offset));
    int rc = r ? 0 : -1;
    Py_XDECREF(r);
    if (rc) {
        keep_error(self);
        errno = EIO;
    }
    PyGILState_Release(g);
    return rc;
}

PyObject *fail(Encoder *self, int result, int sys_errno)
{
    if (self->error) {
        PyErr_Restore(self->error, self->error_value, self->error_tb);
        self->error = self->error_value = self->error_tb = nullptr;
        return nullptr;
    }
    return raise_result(result, sys_errno, self->filename);
}

// Claims the encoder for one call, under the GIL. There is no counterpart to undo it: the caller
// must set busy back to 0 on every way out.
bool enter(Encoder *self)
{
    if (!self->e) {
        PyErr_SetString(PyExc_ValueError, "the encoder is closed");
        return false;
    }
    if (self->busy) {
        PyErr_SetString(PyExc_RuntimeError, "the encoder is in use by another thread");
        return false;
    }
    self->busy = 1;
    return true;
}

int Encoder_init(Encoder *self, PyObject *args, PyObject *kw)
{
    static const char *names[] = {"target", "type", "width", "height", "delay_ms", nullptr};
    PyObject *target;
    unsigned int type;
    int width, height;
    unsigned long delay_ms;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "OIiik", (char **)names, &target, &type, &width,
                                     &height, &delay_ms))
        return -1;
    // A second __init__ would overwrite the open encoder and the target reference.
    if (self->e || self->target) {
        PyErr_SetString(PyExc_RuntimeError, "the encoder is already open");
        return -1;
    }
    // Checked at full width, before the cast to 32 bits below could cut a larger value down.
    if (delay_ms > FLIC_MAX_DELAY_MS) {
        PyErr_Format(PyExc_ValueError, "a delay of %lu ms is longer than FLIC can store (%u ms)",
                     delay_ms, FLIC_MAX_DELAY_MS);
        return -1;
    }
    Py_INCREF(Py_None);
    self->filename = Py_None;
    self->width = width;
    self->height = height;
    int sys = 0, r;
    flic_encoder *e = nullptr;
    if (PyUnicode_Check(target) || PyObject_HasAttrString(target, "__fspath__")) {
        PyObject *encoded = nullptr;
        if (!PyUnicode_FSConverter(target, &encoded))
            return -1;
        PyObject *name = PyOS_FSPath(target);
        Py_SETREF(self->filename, name ? name : Py_NewRef(Py_None));
        PyErr_Clear();
        const char *path = PyBytes_AS_STRING(encoded);
        Py_BEGIN_ALLOW_THREADS r =
            flic_encoder_create(&e, path, (uint16_t)type, width, height, (uint32_t)delay_ms, &sys);
        Py_END_ALLOW_THREADS Py_DECREF(encoded);
    } else if (PyObject_HasAttrString(target, "write")) {
        self->target = Py_NewRef(target);
        PyObject *name = PyObject_GetAttrString(target, "name");
        // Only text or bytes will do as a filename; a file opened from a descriptor has an integer
        // there, and None stays.
        if (name && (PyUnicode_Check(name) || PyBytes_Check(name)))
            Py_SETREF(self->filename, name);
        else
            Py_XDECREF(name);
        PyErr_Clear();
        bool seekable = false;
        PyObject *s = PyObject_HasAttrString(target, "seekable")
                          ? PyObject_CallMethod(target, "seekable", nullptr)
                          : nullptr;
        if (s) {
            seekable = PyObject_IsTrue(s) == 1;
            Py_DECREF(s);
        }
        PyErr_Clear();
        // Output may start in the middle of a file, so the position is noted for seek_cb. Without
        // seeking no seek callback is installed, and base is not used.
        if (seekable) {
            PyObject *pos = PyObject_CallMethod(target, "tell", nullptr);
            if (!pos)
                return -1;
            self->base = PyLong_AsUnsignedLongLong(pos);
            Py_DECREF(pos);
            // The conversion's error value is a valid number as well, so the exception decides.
            if (PyErr_Occurred())
                return -1;
        }
        flic_write_io io = {};
        io.struct_size = sizeof io;
        io.write = write_cb;
        io.seek = seekable ? seek_cb : nullptr;
        io.user = self;
        Py_BEGIN_ALLOW_THREADS r = flic_encoder_create_io(&e, &io, (uint16_t)type, width, height,
                                                          (uint32_t)delay_ms, &sys);
        Py_END_ALLOW_THREADS
    } else {
        PyErr_Format(PyExc_TypeError, "the target is a path or a binary file object, not %.80s",
                     Py_TYPE(target)->tp_name);
        return -1;
    }
    // self->e is still null here, so enter treats the object as closed.
    if (r != FLIC_OK) {
        fail(self, r, sys);
        return -1;
    }
    self->e = e;
    return 0;
}

// Takes a C-contiguous buffer of exactly `size` bytes.
bool take(PyObject *obj, Py_buffer *b, Py_ssize_t size, const char *what)
{
    if (PyObject_GetBuffer(obj, b, PyBUF_C_CONTIGUOUS) != 0)
        return false;
    // Only the total length counts, not the shape. A wrong buffer is released here, so the caller
    // releases just those for which take returned true.
    if (b->len != size) {
        PyErr_Format(PyExc_ValueError, "%s holds %zd bytes, not %zd", what, b->len, size);
        PyBuffer_Release(b);
        return false;
    }
    return true;
}

PyObject *Encoder_add(Encoder *self, PyObject *args)
{
    PyObject *pixels, *palette;
    if (!PyArg_ParseTuple(args, "OO", &pixels, &palette) || !enter(self))
        return nullptr;
    Py_buffer px, pal;
    // The cast comes before the product, so that it is computed at the wider size. A 320 by 200
    // picture needs 64000 bytes.
    if (!take(pixels, &px, (Py_ssize_t)self->width * self->height, "the frame")) {
        self->busy = 0;
        return nullptr;
    }
    // 256 colours of three bytes. On failure the picture's view, already taken, has to be given
    // back too.
    if (!take(palette, &pal, 768, "the palette")) {
        PyBuffer_Release(&px);
        self->busy = 0;
        return nullptr;
    }
    flic_encoder *e = self->e;
    int r;
    // Both views stay held while the GIL is off, which keeps their memory in place for the
    // encoder; they are released once it is back.
    Py_BEGIN_ALLOW_THREADS r =
        flic_encoder_add_frame(e, (const uint8_t *)px.buf, (const uint8_t *)pal.buf);
    Py_END_ALLOW_THREADS PyBuffer_Release(&px);
    PyBuffer_Release(&pal);
    self->busy = 0;
    if (r != FLIC_OK)
        return fail(self, r, flic_encoder_errno(self->e));
    Py_RETURN_NONE;
}

// Closes the encoder if there is one and drops the target; repeating it does nothing. The pointer
// is nulled before the GIL goes, so other threads see a closed encoder, and the target goes last
// because closing may still call back into it.
void release(Encoder *self)
{
    if (self->e) {
        flic_encoder *e = self->e;
        self->e = nullptr;
        Py_BEGIN_ALLOW_THREADS flic_encoder_close(e);
        Py_END_ALLOW_THREADS
    }
    Py_CLEAR(self->target);
}

// Closes the encoder whether or not finishing worked, so a second call raises that it is closed.
PyObject *Encoder_finish(Encoder *self, PyObject *)
{
    if (!enter(self))
        return nullptr;
    flic_encoder *e = self->e;
    int r;
    Py_BEGIN_ALLOW_THREADS r = flic_encoder_finish(e);
    Py_END_ALLOW_THREADS self->busy = 0;
    // Must be read before release, which frees the encoder. The filename and a kept exception
    // survive release, so fail can still use them.
    int sys = flic_encoder_errno(e);
    release(self);
    if (r != FLIC_OK)
        return fail(self, r, sys);
    Py_RETURN_NONE;
}

// Does not go through enter, because closing twice is allowed and enter would raise on the second
// call.
PyObject *Encoder_close(Encoder *self, PyObject *)
{
    if (self->busy) {
        PyErr_SetString(PyExc_RuntimeError, "the encoder is in use by another thread");
        return nullptr;
    }
    release(self);
    Py_RETURN_NONE;
}

// An encoder still open is closed here. The object is untracked before its fields go, and the
// type's reference is dropped last, since tp_free comes from the type.
void Encoder_dealloc(Encoder *self)
{
    PyObject_GC_UnTrack(self);
    release(self);
    Py_CLEAR(self->filename);
    Py_CLEAR(self->error);
    Py_CLEAR(self->error_value);
    Py_CLEAR(self->error_tb);
    PyTypeObject *tp = Py_TYPE(self);
    tp->tp_free(self);
    Py_DECREF(tp);
}

// Lets the garbage collector follow the target, which may refer back to this object, and the heap
// type that the instance holds a reference to.
int Encoder_traverse(Encoder *self, visitproc visit, void *arg)
{
    Py_VISIT(self->target);
    Py_VISIT(self->filename);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

PyMethodDef Encoder_methods[] = {
    {"add", (PyCFunction)Encoder_add, METH_VARARGS, "add(pixels, palette): one frame."},
    {"finish", (PyCFunction)Encoder_finish, METH_NOARGS, "Completes the file and closes."},
    {"close", (PyCFunction)Encoder_close, METH_NOARGS, "Drops an unfinished file."},
    {nullptr, nullptr, 0, nullptr}};

// The generic allocation zeroes the object, so Encoder_init can test e and target, and the busy
// flag starts clear.
PyType_Slot Encoder_slots[] = {
    {Py_tp_doc, (void *)"Encoder(target, type, width, height, delay_ms): the library's encoder."},
    {Py_tp_init, (void *)Encoder_init},
    {Py_tp_dealloc, (void *)Encoder_dealloc},
    {Py_tp_traverse, (void *)Encoder_traverse},
    {Py_tp_methods, Encoder_methods},
    {Py_tp_new, (void *)PyType_GenericNew},
    {0, nullptr}};

PyType_Spec Encoder_spec = {"flic._flic.Encoder", sizeof(Encoder), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, Encoder_slots};

} // namespace

// On failure the result is false with a Python exception set; on success the module owns the
// type's reference.
bool add_encoder_type(PyObject *module)
{
    PyObject *t = PyType_FromSpec(&Encoder_spec);
    return t && PyModule_AddObject(module, "Encoder", t) == 0;
}
