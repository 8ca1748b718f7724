// flic._flic: the library (libflic.h) and the tool's exporters for Python.
// The package's Python side (flic/__init__.py) builds the public API on it.
#define FLIC_MODULE_MAIN
#include "python/src/module.h"

#include <errno.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/core/animation_file.h"
#include "tools/core/export_options.h"
#include "tools/core/exporter.h"
#include "tools/core/formats.h"
#include "tools/core/inputs.h"
#include "tools/core/messages.h"
#include "tools/core/output.h"
#include "tools/core/palette.h"
#include "tools/core/pool.h"
#include "tools/core/text.h"

namespace
{

// result code -> the flic.Error subclass, registered by the package.
PyObject *error_classes = nullptr;

// Keeps its own reference to the dict itself, not a copy, so classes the package adds to it later
// are seen by raise_result too.
PyObject *init(PyObject *, PyObject *arg)
{
    if (!PyDict_Check(arg)) {
        PyErr_SetString(PyExc_TypeError, "_init takes a dict of result codes to classes");
        return nullptr;
    }
    // The macro stores the new dict before it drops the old one, so a second call replaces the
    // registration and error_classes never points at a freed object.
    Py_XSETREF(error_classes, Py_NewRef(arg));
    Py_RETURN_NONE;
}

PyObject *version(PyObject *, PyObject *)
{
    return PyUnicode_FromString(flic_version());
}

// ---- pooled arrays ---------------------------------------------------------

// Buffers by size, kept while they come to at most POOL_LIMIT bytes. Taken
// and given back only with the GIL held, which guards the pool.
const size_t POOL_LIMIT = 256u << 20;
// Null until PyInit__flic creates it. The key is the exact byte count of the buffers in its
// vector, so a buffer only serves requests of the same size.
std::unordered_map<size_t, std::vector<void *>> *pool = nullptr;
// Counts the idle buffers only: give_back adds a buffer's size and pooled_array subtracts it
// again, while memory in use by arrays does not count against POOL_LIMIT.
size_t pooled_bytes = 0;

// Destructor of the capsule that pooled_array sets as an array's base. It runs when the last
// reference to the capsule goes, so views that keep the array alive delay it. The size travels as
// the capsule's context pointer.
void give_back(PyObject *capsule)
{
    void *p = PyCapsule_GetPointer(capsule, "flic.pixels");
    size_t n = (size_t)PyCapsule_GetContext(capsule);
    if (!p)
        return;
    // The test includes the buffer coming in, so the total never passes the limit. With buffers of
    // 192000 bytes (320 x 200 x 3), 1398 of them fit in the 268435456 bytes and the next one is
    // freed.
    if (pool && pooled_bytes + n <= POOL_LIMIT) {
        (*pool)[n].push_back(p);
        pooled_bytes += n;
    } else {
        free(p);
    }
}

// ---- pictures -------------------------------------------------------------

// to_rgb(indices, palette, planes) -> (h, w, planes) array; planes 3 or 4.
PyObject *to_rgb(PyObject *, PyObject *args)
{
    PyObject *ind_obj, *pal_obj;
    int planes;
    if (!PyArg_ParseTuple(args, "OOi", &ind_obj, &pal_obj, &planes))
        return nullptr;
    // Gives a new reference, either to the caller's array or to a converted copy, so the loop
    // below can walk the data as one run of bytes whatever the layout passed in.
    PyArrayObject *ind = (PyArrayObject *)PyArray_FROMANY(
        ind_obj, NPY_UINT8, 2, 2, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED);
    if (!ind)
        return nullptr;
    PyArrayObject *pal = (PyArrayObject *)PyArray_FROMANY(
        pal_obj, NPY_UINT8, 2, 2, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED);
    if (!pal || PyArray_SIZE(pal) != 768) {
        if (pal)
            PyErr_SetString(PyExc_ValueError, "a palette is 256 x 3 bytes");
        Py_DECREF(ind);
        Py_XDECREF(pal);
        return nullptr;
    }
    // Any value of planes other than 4 gives three planes, which matches the choice between the
    // two loops below.
    npy_intp dims[3] = {PyArray_DIM(ind, 0), PyArray_DIM(ind, 1), planes == 4 ? 4 : 3};
    // Taken before the GIL is released, because the pool relies on it. The memory may hold an
    // earlier picture, so every byte has to be written below.
    PyObject *out = pooled_array(3, dims);
    if (out) {
        const uint8_t *p = (const uint8_t *)PyArray_DATA(ind);
        const uint8_t *c = (const uint8_t *)PyArray_DATA(pal);
        uint8_t *o = (uint8_t *)PyArray_DATA((PyArrayObject *)out);
        size_t n = (size_t)dims[0] * dims[1];
        // An index is one byte, so 3 * p[i] is at most 765 and the three bytes copied end at 767,
        // the last of the palette. Index 2, for example, copies palette bytes 6 to 8.
        Py_BEGIN_ALLOW_THREADS if (planes == 4) flic_indices_to_rgba(p, c, n, o);
        else for (size_t i = 0; i < n; i++, o += 3) memcpy(o, c + 3 * p[i], 3);
        Py_END_ALLOW_THREADS
    }
    Py_DECREF(ind);
    Py_DECREF(pal);
    return out;
}

// The frames of a sequence as buffers of `bytes` bytes each, held in
// *views; false with the error set (and nothing held).
bool hold_frames(PyObject *fast, size_t bytes, int width, int height, int planes,
                 std::vector<Py_buffer> *views)
{
    Py_ssize_t count = PySequence_Fast_GET_SIZE(fast);
    views->resize((size_t)count);
    for (Py_ssize_t i = 0; i < count; i++) {
        Py_buffer *v = &(*views)[(size_t)i];
        bool ok = PyObject_GetBuffer(PySequence_Fast_GET_ITEM(fast, i), v, PyBUF_C_CONTIGUOUS) == 0;
        if (ok && (size_t)v->len != bytes) {
            PyErr_Format(PyExc_ValueError, "frame %zd is not %d x %d x %d bytes", i + 1, height,
                         width, planes);
            PyBuffer_Release(v);
            ok = false;
        }
        if (!ok) {
            for (Py_ssize_t k = 0; k < i; k++)
                PyBuffer_Release(&(*views)[(size_t)k]);
            views->clear();
            return false;
        }
    }
    return true;
}

// An RGB or RGBA frame as RGBA.
void rgba_of(const uint8_t *p, size_t pixels, int planes, std::vector<uint8_t> *rgba)
{
    rgba->resize(4 * pixels);
    uint8_t *o = rgba->data();
    for (size_t i = 0; i < pixels; i++, p += planes, o += 4) {
        memcpy(o, p, 3);
        o[3] = planes == 4 ? p[3] : 255;
    }
}

// The frames' shared palette and their indices, as `flic encode` makes
// them of the same pictures. Runs without the GIL.
bool index_frames(const std::vector<Py_buffer> &views, int width, int height, int planes,
                  SharedPalette *pal, std::vector<std::vector<uint8_t>> *indices, std::string *why)
{
    size_t n = (size_t)width * height;
    PaletteFrames frames;
    frames.count = views.size();
    frames.width = (size_t)width;
    frames.height = (size_t)height;
    frames.threads = default_threads();
    frames.read = [&](size_t i, std::vector<uint8_t> *rgba, std::string *) {
        rgba_of((const uint8_t *)views[i].buf, n, planes, rgba);
        return true;
    };
    size_t bad;
    if (!build_palette(frames, pal, &bad, why))
        return false;
    indices->resize(views.size());
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < views.size(); i++) {
        rgba_of((const uint8_t *)views[i].buf, n, planes, &rgba);
        (*indices)[i].resize(n);
        if (!palette_indices(*pal, false, rgba.data(), n, (*indices)[i].data())) {
            *why = "frame " + std::to_string(i + 1) + " changed while its palette was made";
            return false;
        }
    }
    return true;
}

// quantize(frames, width, height, planes) -> (palette bytes, [indices]).
// Frames are C-contiguous RGB or RGBA buffers. They share one palette, the
// one `flic encode` gives the same pictures (tools/core/palette.h): exact
// while their colours are 256 or fewer, else reduced by libimagequant;
// alpha is not kept (pixels keep their colours, as encode keeps them
// without --transparent).
PyObject *quantize(PyObject *, PyObject *args)
{
    PyObject *seq;
    int width, height, planes;
    if (!PyArg_ParseTuple(args, "Oiii", &seq, &width, &height, &planes))
        return nullptr;
    if (planes != 3 && planes != 4) {
        PyErr_SetString(PyExc_ValueError, "frames have 3 or 4 planes");
        return nullptr;
    }
    if (width <= 0 || height <= 0) {
        PyErr_SetString(PyExc_ValueError, "frames have a width and a height");
        return nullptr;
    }
    PyObject *fast = PySequence_Fast(seq, "quantize takes a sequence of frames");
    if (!fast)
        return nullptr;
    std::vector<Py_buffer> views;
    size_t n = (size_t)width * height;
    bool held = hold_frames(fast, n * planes, width, height, planes, &views);
    Py_DECREF(fast);
    if (!held)
        return nullptr;
    SharedPalette pal;
    std::vector<std::vector<uint8_t>> indices;
    std::string why;
    bool ok;
    Py_BEGIN_ALLOW_THREADS ok = index_frames(views, width, height, planes, &pal, &indices, &why);
    Py_END_ALLOW_THREADS for (Py_buffer &v : views) PyBuffer_Release(&v);
    if (!ok) {
        PyErr_SetString(PyExc_RuntimeError, why.c_str());
        return nullptr;
    }
    PyObject *list = PyList_New((Py_ssize_t)indices.size());
    for (size_t f = 0; list && f < indices.size(); f++) {
        npy_intp dims[2] = {height, width};
        PyObject *a = PyArray_SimpleNew(2, dims, NPY_UINT8);
        if (!a) {
            Py_CLEAR(list);
            break;
        }
        memcpy(PyArray_DATA((PyArrayObject *)a), indices[f].data(), n);
        PyList_SET_ITEM(list, (Py_ssize_t)f, a);
    }
    if (!list)
        return nullptr;
    return Py_BuildValue("(y#N)", (const char *)pal.rgb, (Py_ssize_t)768, list);
}

// ---- conversions (the batch command's work) --------------------------------

// What a conversion gives back: the exit status as the tool has it, whether
// the output took its name, counts and the messages in order.
PyObject *result_dict(int status, bool committed, uint64_t frames, uint64_t written,
                      uint64_t partial, const std::vector<std::string> &messages)
{
    PyObject *list = PyList_New(0);
    for (const std::string &m : messages) {
        // Messages can contain file names that are not valid UTF-8. With surrogateescape such
        // bytes become lone surrogates instead of making the decoding fail.
        PyObject *s = PyUnicode_DecodeUTF8(m.data(), (Py_ssize_t)m.size(), "surrogateescape");
        if (!s || PyList_Append(list, s) != 0) {
            Py_XDECREF(s);
            Py_DECREF(list);
            return nullptr;
        }
        // PyList_Append takes a reference of its own, so the one from the decoding is dropped
        // here.
        Py_DECREF(s);
    }
    // The list goes in with N, which passes its reference on, while the boolean goes in with O,
    // which adds one to the shared True or False object.
    return Py_BuildValue("{s:i,s:O,s:K,s:K,s:K,s:N}", "status", status, "committed",
                         committed ? Py_True : Py_False, "frames", (unsigned long long)frames,
                         "written", (unsigned long long)written, "partial",
                         (unsigned long long)partial, "messages", list);
}

// The frames of `d` (opened from `src`) written again into `dest` as the
// tool's outputs go: the exit status, with the counts and whether `dest`
// took its name. Runs without the GIL.
int convert_frames(flic_decoder *d, const std::string &src, const std::string &dest, uint16_t type,
                   bool overwrite, bool *committed, uint64_t *frames, uint64_t *partial)
{
    const flic_info info = *flic_decoder_info(d);
    if (info.frames_found == 0) {
        for (const std::string &l : note_lines(d).damage)
            complain(src, l);
        return complain(src, "holds no readable frame");
    }
    Output out;
    std::string file, why;
    if (!output_begin(&out, OUT_FILE, dest, overwrite, {src}, 1, &file, &why))
        return complain(file, why);
    AnimationJob job;
    job.params.type = type;
    job.params.width = info.width;
    job.params.height = info.height;
    job.params.delay_ms = info.delay_ms > FLIC_MAX_DELAY_MS ? FLIC_MAX_DELAY_MS : info.delay_ms;
    job.frames = [&](AnimationFrames &sink) {
        std::vector<uint8_t> px((size_t)info.width * info.height);
        uint8_t pal[768];
        for (uint32_t i = 0; i < info.frames_found; i++) {
            flic_frame fr = {};
            fr.struct_size = sizeof fr;
            int r = flic_decoder_next(d, px.data(), pal, &fr);
            if (r != FLIC_OK) {
                complain(src, decoder_failure(d, r));
                return false;
            }
            *partial += fr.partial ? 1 : 0;
            if (!sink.add(px.data(), pal))
                return false;
            (*frames)++;
        }
        return true;
    };
    int status = write_animation(&out, job);
    if (status != EXIT_OK)
        return status;
    *committed = true;
    NoteLines lines = note_lines(d);
    for (const std::string &l : lines.harmless)
        note(src, l);
    for (const std::string &l : lines.damage)
        status = complain(src, l);
    return status;
}

// Accepts str, bytes and path-like objects and copies the encoded path into out, so it can be used
// without the GIL. On false the Python exception is already set and out is unchanged.
bool fs_string(PyObject *obj, std::string *out)
{
    PyObject *b = nullptr;
    if (!PyUnicode_FSConverter(obj, &b))
        return false;
    out->assign(PyBytes_AS_STRING(b), (size_t)PyBytes_GET_SIZE(b));
    Py_DECREF(b);
    return true;
}

// The export's options that take a value, by their Python names, and where
// they go; the flags after them.
struct OptionField {
    const char *name;
    std::string ExportArgs::*text;
};
const OptionField VALUE_OPTIONS[] = {
    {"format", &ExportArgs::kind},     {"frames", &ExportArgs::frames},
    {"frame", &ExportArgs::frame},     {"scale", &ExportArgs::scale},
    {"aspect", &ExportArgs::aspect},   {"fit", &ExportArgs::fit},
    {"loop", &ExportArgs::loop},       {"quality", &ExportArgs::quality},
    {"threads", &ExportArgs::threads}, {"transparent_index", &ExportArgs::transparent},
};
struct FlagField {
    const char *name;
    bool ExportArgs::*flag;
};
const FlagField FLAG_OPTIONS[] = {
    {"ring", &ExportArgs::ring},     {"animated", &ExportArgs::animated},
    {"small", &ExportArgs::small},   {"overwrite", &ExportArgs::overwrite},
    {"yuv420", &ExportArgs::yuv420}, {"into", &ExportArgs::into},
};

// One option of export()'s dict into *a; false with a Python error set.
bool export_option(PyObject *key, PyObject *value, ExportArgs *a)
{
    const char *name = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
    if (!name) {
        PyErr_SetString(PyExc_TypeError, "export's options are named by strings");
        return false;
    }
    for (const OptionField &o : VALUE_OPTIONS)
        if (strcmp(name, o.name) == 0) {
            const char *text = PyUnicode_Check(value) ? PyUnicode_AsUTF8(value) : nullptr;
            if (!text) {
                PyErr_Format(PyExc_TypeError, "export: %s takes its value as a string", name);
                return false;
            }
            a->*o.text = text;
            return true;
        }
    for (const FlagField &o : FLAG_OPTIONS)
        if (strcmp(name, o.name) == 0) {
            int on = PyObject_IsTrue(value);
            if (on < 0)
                return false;
            a->*o.flag = on;
            return true;
        }
    PyErr_Format(PyExc_TypeError, "export() got an unexpected option '%s'", name);
    return false;
}

// export(src, dest, options): the tool's export engine, the same code as
// `flic export SRC DEST` with those options: a dict of the long options'
// names (with _ for -) to their values as strings, or to booleans for the
// flags. Returns the result dict; a usage error gives status 2 and its
// reason as the message.
PyObject *export_(PyObject *, PyObject *args)
{
    PyObject *src, *dest, *options;
    if (!PyArg_ParseTuple(args, "O&O&O!", PyUnicode_FSConverter, &src, PyUnicode_FSConverter, &dest,
                          &PyDict_Type, &options))
        return nullptr;
    ExportArgs a;
    a.file.assign(PyBytes_AS_STRING(src), (size_t)PyBytes_GET_SIZE(src));
    a.dest.assign(PyBytes_AS_STRING(dest), (size_t)PyBytes_GET_SIZE(dest));
    Py_DECREF(src);
    Py_DECREF(dest);
    if (a.file == "-" || a.dest == "-") {
        PyErr_SetString(PyExc_ValueError,
                        "export reads and writes files, not standard input or output");
        return nullptr;
    }
    PyObject *key, *value;
    Py_ssize_t at = 0;
    while (PyDict_Next(options, &at, &key, &value))
        if (!export_option(key, value, &a))
            return nullptr;
    std::vector<std::string> messages;
    ExportStats stats;
    int status;
    Py_BEGIN_ALLOW_THREADS message_capture = &messages;
    ExportSettings s;
    status = export_settings(a, &s);
    if (status == EXIT_OK)
        status = export_run(s, &stats);
    message_capture = nullptr;
    Py_END_ALLOW_THREADS
        // The engine fills the time only once the output has its name.
        return result_dict(status, stats.seconds > 0, stats.frames, stats.written, stats.partial,
                           messages);
}

// formats(): the export's formats, as (name, suffix, description) in the
// table's order; the suffix is what a file of it ends with, "" for a
// folder of pictures.
PyObject *formats(PyObject *, PyObject *)
{
    const std::vector<FormatEntry> &table = export_formats();
    PyObject *t = PyTuple_New((Py_ssize_t)table.size());
    if (!t)
        return nullptr;
    for (size_t i = 0; i < table.size(); i++) {
        PyObject *e = Py_BuildValue("(sss)", table[i].name, output_suffix(table[i]).c_str(),
                                    table[i].description);
        if (!e) {
            Py_DECREF(t);
            return nullptr;
        }
        PyTuple_SET_ITEM(t, (Py_ssize_t)i, e);
    }
    return t;
}

// convert(src, dest, type, overwrite=False): the frames of an animation
// written again as FLI or FLC, into place as the tool's outputs go.
PyObject *convert(PyObject *, PyObject *args, PyObject *kw)
{
    static const char *names[] = {"src", "dest", "type", "overwrite", nullptr};
    PyObject *src_obj, *dest_obj;
    unsigned type;
    int overwrite = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "OOI|p", (char **)names, &src_obj, &dest_obj, &type,
                                     &overwrite))
        return nullptr;
    std::string src, dest;
    if (!fs_string(src_obj, &src) || !fs_string(dest_obj, &dest))
        return nullptr;
    std::vector<std::string> messages;
    int status;
    bool committed = false;
    uint64_t frames = 0, partial = 0;
    Py_BEGIN_ALLOW_THREADS message_capture = &messages;
    flic_decoder *d = nullptr;
    int r = open_decoder(src, &d);
    if (r != FLIC_OK) {
        status = complain(src, open_failure(src, r));
    } else {
        status =
            convert_frames(d, src, dest, (uint16_t)type, overwrite, &committed, &frames, &partial);
        flic_decoder_close(d);
    }
    message_capture = nullptr;
    Py_END_ALLOW_THREADS return result_dict(status, committed, frames, frames, partial, messages);
}

// ---- measuring ------------------------------------------------------------

// bench_c(data, passes) -> (frames, seconds): the C API alone on bytes in
// memory, flic_decoder_next into the caller's buffers, for comparison with
// the same work through the package.
PyObject *bench_c(PyObject *, PyObject *args)
{
    Py_buffer b;
    unsigned passes;
    if (!PyArg_ParseTuple(args, "y*I", &b, &passes))
        return nullptr;
    uint64_t frames = 0;
    int r = FLIC_OK, sys = 0;
    timespec t0, t1;
    Py_BEGIN_ALLOW_THREADS clock_gettime(CLOCK_MONOTONIC, &t0);
    // A pass ends at the first result other than FLIC_OK. Only a negative one stops the passes and
    // raises below; any other lets the next pass start.
    for (unsigned p = 0; p < passes && r >= 0; p++) {
        flic_decoder *d = nullptr;
        // Opening the decoder and allocating the picture happen inside the timed span, so the
        // result covers whole passes, not just the frame calls.
        r = flic_decoder_open_memory(&d, b.buf, (size_t)b.len, nullptr, &sys);
        if (r != FLIC_OK)
            break;
        const flic_info *info = flic_decoder_info(d);
        std::vector<uint8_t> px((size_t)info->width * info->height);
        uint8_t pal[768];
        flic_frame f = {};
        f.struct_size = sizeof f;
        while ((r = flic_decoder_next(d, px.data(), pal, &f)) == FLIC_OK)
            frames++;
        flic_decoder_close(d);
    }
    // The clock is read before the GIL is taken back, so waiting for other Python threads does not
    // count.
    clock_gettime(CLOCK_MONOTONIC, &t1);
    Py_END_ALLOW_THREADS PyBuffer_Release(&b);
    if (r < 0)
        return raise_result(r, sys, Py_None);
    // The nanosecond part may be negative and still adds up: from 1.9 s to 3.1 s gives 2 - 0.8 =
    // 1.2 s.
    double s = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
    return Py_BuildValue("(Kd)", (unsigned long long)frames, s);
}

PyMethodDef methods[] = {
    {"_init", init, METH_O, "Registers the exception classes per result code."},
    {"version", version, METH_NOARGS, "The library's version."},
    {"to_rgb", to_rgb, METH_VARARGS, "to_rgb(indices, palette, planes): colours of a frame."},
    {"quantize", quantize, METH_VARARGS,
     "quantize(frames, width, height, planes): one palette for all frames."},
    {"export", export_, METH_VARARGS,
     "export(src, dest, options): flic export SRC DEST with options {name: text or flag}."},
    {"formats", formats, METH_NOARGS,
     "formats(): the export's formats as (name, suffix, description)."},
    {"convert", (PyCFunction)(void (*)(void))convert, METH_VARARGS | METH_KEYWORDS,
     "convert(src, dest, type, overwrite=False): an animation written again as FLI or FLC."},
    {"bench_c", bench_c, METH_VARARGS, "bench_c(data, passes): the C API's decoding speed."},
    {nullptr, nullptr, 0, nullptr}};

// The size -1 says the module keeps its state in globals, here error_classes and the pool, and so
// does not support separate copies in sub-interpreters.
PyModuleDef module = {PyModuleDef_HEAD_INIT,
                      "flic._flic",
                      "The libflic library for Python.",
                      -1,
                      methods,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr};

} // namespace

// The array does not own its memory: its base is a capsule holding the buffer, and give_back runs
// when that capsule dies. The contents are not cleared, so the caller must fill the whole array.
PyObject *pooled_array(int nd, const npy_intp *dims)
{
    size_t n = 1;
    for (int i = 0; i < nd; i++)
        n *= (size_t)dims[i];
    // An empty shape still gets one byte, because malloc(0) may return null and a capsule cannot
    // hold a null pointer.
    n = n ? n : 1;
    void *p = nullptr;
    if (pool) {
        auto it = pool->find(n);
        // A size that was pooled once keeps its entry with an empty vector, so both tests are
        // needed. The buffer given back last is reused first.
        if (it != pool->end() && !it->second.empty()) {
            p = it->second.back();
            it->second.pop_back();
            pooled_bytes -= n;
        }
    }
    if (!p && !(p = malloc(n)))
        return PyErr_NoMemory();
    PyObject *cap = PyCapsule_New(p, "flic.pixels", give_back);
    if (!cap || PyCapsule_SetContext(cap, (void *)n) != 0) {
        Py_XDECREF(cap);
        free(p);
        return nullptr;
    }
    PyObject *a = PyArray_SimpleNewFromData(nd, const_cast<npy_intp *>(dims), NPY_UINT8, p);
    if (!a) {
        // The capsule owns the buffer by now, so dropping it is enough; freeing p here as well
        // would release it twice.
        Py_DECREF(cap);
        return nullptr;
    }
    // This call takes over the capsule's reference even when it fails, so only the array is
    // released below.
    if (PyArray_SetBaseObject((PyArrayObject *)a, cap) != 0) {
        Py_DECREF(a);
        return nullptr;
    }
    return a;
}

// The order of the tests matters: memory, system errors and bad arguments map to built-in
// exceptions, and only the rest reach the registered classes. The null return lets callers write
// "return raise_result(...)".
PyObject *raise_result(int result, int sys_errno, PyObject *filename)
{
    if (result == FLIC_ERR_NO_MEMORY)
        return PyErr_NoMemory();
    // Without an errno there is nothing to build an OSError from, so such a result falls through
    // to the registered class.
    if (sys_errno && (result == FLIC_ERR_OPEN || result == FLIC_ERR_READ ||
                      result == FLIC_ERR_WRITE || result == FLIC_ERR_SEEK)) {
        PyObject *args =
            filename && filename != Py_None
                ? Py_BuildValue("(isO)", sys_errno, flic_errno_string(sys_errno), filename)
                : Py_BuildValue("(is)", sys_errno, flic_errno_string(sys_errno));
        if (args) {
            // A tuple as the value becomes the constructor's arguments, so OSError picks its own
            // subclass: ENOENT, for instance, raises FileNotFoundError.
            PyErr_SetObject(PyExc_OSError, args);
            Py_DECREF(args);
        }
        return nullptr;
    }
    if (result == FLIC_ERR_ARG) {
        PyErr_SetString(PyExc_ValueError, flic_result_string(result));
        return nullptr;
    }
    PyObject *key = PyLong_FromLong(result);
    // Gives a borrowed reference, so cls is not released. It is null before _init has run, for an
    // unregistered code, or when the key or the lookup failed.
    PyObject *cls = error_classes && key ? PyDict_GetItemWithError(error_classes, key) : nullptr;
    Py_XDECREF(key);
    if (!cls) {
        // An exception from the failed key or lookup is kept; a code that simply has no class
        // becomes a RuntimeError with the library's text.
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_RuntimeError, flic_result_string(result));
        return nullptr;
    }
    // Every registered class must accept two arguments, the message and the file name, where the
    // name may be None.
    PyObject *exc =
        PyObject_CallFunction(cls, "sO", flic_result_string(result), filename ? filename : Py_None);
    // If the constructor itself raised, that exception is already set and is the one the caller
    // sees.
    if (exc) {
        PyErr_SetObject(cls, exc);
        Py_DECREF(exc);
    }
    return nullptr;
}

PyMODINIT_FUNC PyInit__flic(void)
{
    import_array();
    if (!pool)
        pool = new std::unordered_map<size_t, std::vector<void *>>();
    PyObject *m = PyModule_Create(&module);
    if (!m)
        return nullptr;
    if (!add_decoder_type(m) || !add_encoder_type(m) || !add_scan_functions(m) ||
        PyModule_AddStringConstant(m, "__version__", FLIC_VERSION_STRING) != 0 ||
        PyModule_AddIntConstant(m, "TYPE_FLI", FLIC_TYPE_FLI) != 0 ||
        PyModule_AddIntConstant(m, "TYPE_FLC", FLIC_TYPE_FLC) != 0 ||
        PyModule_AddIntConstant(m, "MAX_DELAY_MS", FLIC_MAX_DELAY_MS) != 0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
