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

#include <libimagequant.h>

#include "tools/core/exporter.h"
#include "tools/core/formats.h"
#include "tools/core/inputs.h"
#include "tools/core/messages.h"
#include "tools/core/output.h"
#include "tools/core/text.h"

namespace
{

// result code -> the flic.Error subclass, registered by the package.
PyObject *error_classes = nullptr;

PyObject *init(PyObject *, PyObject *arg)
{
    if (!PyDict_Check(arg)) {
        PyErr_SetString(PyExc_TypeError, "_init takes a dict of result codes to classes");
        return nullptr;
    }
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
std::unordered_map<size_t, std::vector<void *>> *pool = nullptr;
size_t pooled_bytes = 0;

void give_back(PyObject *capsule)
{
    void *p = PyCapsule_GetPointer(capsule, "flic.pixels");
    size_t n = (size_t)PyCapsule_GetContext(capsule);
    if (!p)
        return;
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
    npy_intp dims[3] = {PyArray_DIM(ind, 0), PyArray_DIM(ind, 1), planes == 4 ? 4 : 3};
    PyObject *out = pooled_array(3, dims);
    if (out) {
        const uint8_t *p = (const uint8_t *)PyArray_DATA(ind);
        const uint8_t *c = (const uint8_t *)PyArray_DATA(pal);
        uint8_t *o = (uint8_t *)PyArray_DATA((PyArrayObject *)out);
        size_t n = (size_t)dims[0] * dims[1];
        Py_BEGIN_ALLOW_THREADS if (planes == 4) flic_indices_to_rgba(p, c, n, o);
        else for (size_t i = 0; i < n; i++, o += 3) memcpy(o, c + 3 * p[i], 3);
        Py_END_ALLOW_THREADS
    }
    Py_DECREF(ind);
    Py_DECREF(pal);
    return out;
}

// quantize(frames, width, height, planes) -> (palette bytes, [indices]).
// Frames are C-contiguous RGB or RGBA buffers (alpha is not kept). The
// colours of all frames together become one palette: exactly while they
// are 256 or fewer, else through libimagequant over every frame at once,
// without dithering, as the tool's encode does.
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
    PyObject *fast = PySequence_Fast(seq, "quantize takes a sequence of frames");
    if (!fast)
        return nullptr;
    Py_ssize_t count = PySequence_Fast_GET_SIZE(fast);
    size_t n = (size_t)width * height;
    std::vector<Py_buffer> views((size_t)count);
    Py_ssize_t held = 0;
    bool ok = true;
    for (; held < count && ok; held++) {
        PyObject *f = PySequence_Fast_GET_ITEM(fast, held);
        if (PyObject_GetBuffer(f, &views[(size_t)held], PyBUF_C_CONTIGUOUS) != 0) {
            ok = false;
            break;
        }
        if ((size_t)views[(size_t)held].len != n * planes) {
            PyErr_Format(PyExc_ValueError, "frame %zd is not %d x %d x %d bytes", held + 1, height,
                         width, planes);
            PyBuffer_Release(&views[(size_t)held]);
            ok = false;
            break;
        }
    }
    std::vector<std::vector<uint8_t>> out;
    uint8_t rgb[768] = {};
    std::string why;
    if (ok) {
        Py_BEGIN_ALLOW_THREADS std::unordered_map<uint32_t, uint8_t> exact;
        bool fits = true;
        for (Py_ssize_t f = 0; f < count && fits; f++) {
            const uint8_t *p = (const uint8_t *)views[(size_t)f].buf;
            for (size_t i = 0; i < n && fits; i++, p += planes) {
                uint32_t c = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
                if (exact.count(c))
                    continue;
                if (exact.size() == 256) {
                    fits = false;
                    break;
                }
                uint8_t index = (uint8_t)exact.size();
                exact[c] = index;
                memcpy(rgb + 3 * index, p, 3);
            }
        }
        out.resize((size_t)count);
        if (fits) {
            for (Py_ssize_t f = 0; f < count; f++) {
                const uint8_t *p = (const uint8_t *)views[(size_t)f].buf;
                std::vector<uint8_t> &o = out[(size_t)f];
                o.resize(n);
                for (size_t i = 0; i < n; i++, p += planes)
                    o[i] = exact[(uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]];
            }
        } else {
            liq_attr *attr = liq_attr_create();
            liq_histogram *hist = attr ? liq_histogram_create(attr) : nullptr;
            liq_result *res = nullptr;
            std::vector<uint8_t> rgba(n * 4);
            auto opaque = [&](const uint8_t *p) {
                for (size_t i = 0; i < n; i++, p += planes) {
                    memcpy(&rgba[4 * i], p, 3);
                    rgba[4 * i + 3] = 255;
                }
            };
            ok = hist != nullptr;
            for (Py_ssize_t f = 0; f < count && ok; f++) {
                opaque((const uint8_t *)views[(size_t)f].buf);
                liq_image *img = liq_image_create_rgba(attr, rgba.data(), width, height, 0);
                ok = img && liq_histogram_add_image(hist, attr, img) == LIQ_OK;
                if (img)
                    liq_image_destroy(img);
            }
            ok = ok && liq_histogram_quantize(hist, attr, &res) == LIQ_OK;
            if (ok) {
                liq_set_dithering_level(res, 0);
                const liq_palette *lp = liq_get_palette(res);
                for (unsigned i = 0; i < lp->count && i < 256; i++) {
                    rgb[3 * i] = lp->entries[i].r;
                    rgb[3 * i + 1] = lp->entries[i].g;
                    rgb[3 * i + 2] = lp->entries[i].b;
                }
            }
            for (Py_ssize_t f = 0; f < count && ok; f++) {
                opaque((const uint8_t *)views[(size_t)f].buf);
                liq_image *img = liq_image_create_rgba(attr, rgba.data(), width, height, 0);
                out[(size_t)f].resize(n);
                ok = img && liq_write_remapped_image(res, img, out[(size_t)f].data(), n) == LIQ_OK;
                if (img)
                    liq_image_destroy(img);
            }
            if (!ok)
                why = "the colour quantizer failed";
            if (res)
                liq_result_destroy(res);
            if (hist)
                liq_histogram_destroy(hist);
            if (attr)
                liq_attr_destroy(attr);
        }
        Py_END_ALLOW_THREADS
    }
    for (Py_ssize_t i = 0; i < held; i++)
        PyBuffer_Release(&views[(size_t)i]);
    Py_DECREF(fast);
    if (!ok) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_RuntimeError, why.c_str());
        return nullptr;
    }
    PyObject *list = PyList_New(count);
    for (Py_ssize_t f = 0; list && f < count; f++) {
        npy_intp dims[2] = {height, width};
        PyObject *a = PyArray_SimpleNew(2, dims, NPY_UINT8);
        if (!a) {
            Py_CLEAR(list);
            break;
        }
        memcpy(PyArray_DATA((PyArrayObject *)a), out[(size_t)f].data(), n);
        PyList_SET_ITEM(list, f, a);
    }
    if (!list)
        return nullptr;
    return Py_BuildValue("(y#N)", (const char *)rgb, (Py_ssize_t)768, list);
}

// ---- conversions (the batch command's work) --------------------------------

// What a conversion gives back: the exit status as the tool has it, whether
// the output took its name, counts and the messages in order.
PyObject *result_dict(int status, bool committed, uint64_t frames, uint64_t written,
                      uint64_t partial, const std::vector<std::string> &messages)
{
    PyObject *list = PyList_New(0);
    for (const std::string &m : messages) {
        PyObject *s = PyUnicode_DecodeUTF8(m.data(), (Py_ssize_t)m.size(), "surrogateescape");
        if (!s || PyList_Append(list, s) != 0) {
            Py_XDECREF(s);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(s);
    }
    return Py_BuildValue("{s:i,s:O,s:K,s:K,s:K,s:N}", "status", status, "committed",
                         committed ? Py_True : Py_False, "frames", (unsigned long long)frames,
                         "written", (unsigned long long)written, "partial",
                         (unsigned long long)partial, "messages", list);
}

bool fs_string(PyObject *obj, std::string *out)
{
    PyObject *b = nullptr;
    if (!PyUnicode_FSConverter(obj, &b))
        return false;
    out->assign(PyBytes_AS_STRING(b), (size_t)PyBytes_GET_SIZE(b));
    Py_DECREF(b);
    return true;
}

// export(src, dest, format, overwrite=False, ring=False, small=False,
// threads=1): the tool's export engine (tools/core/exporter.cpp), the same
// code as `flic export`; format is a name of its table (formats()), "png"
// a folder of pictures.
PyObject *export_(PyObject *, PyObject *args, PyObject *kw)
{
    static const char *names[] = {"src",  "dest",  "format",  "overwrite",
                                  "ring", "small", "threads", nullptr};
    PyObject *src, *dest;
    const char *format;
    int overwrite = 0, ring = 0, small = 0;
    unsigned threads = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "O&O&s|pppI", (char **)names, PyUnicode_FSConverter,
                                     &src, PyUnicode_FSConverter, &dest, &format, &overwrite, &ring,
                                     &small, &threads))
        return nullptr;
    ExportSettings s;
    s.input.assign(PyBytes_AS_STRING(src), (size_t)PyBytes_GET_SIZE(src));
    s.dest.assign(PyBytes_AS_STRING(dest), (size_t)PyBytes_GET_SIZE(dest));
    Py_DECREF(src);
    Py_DECREF(dest);
    const FormatEntry *f = format_named(format);
    if (f)
        s.target = target_in(*f);
    if (!f || s.input == "-" || s.dest == "-") {
        PyErr_Format(PyExc_ValueError, "cannot export to '%s'", format);
        return nullptr;
    }
    s.overwrite = overwrite;
    s.ring = ring;
    s.small = small;
    s.threads = threads ? threads : 1;
    std::vector<std::string> messages;
    ExportStats stats;
    int status;
    Py_BEGIN_ALLOW_THREADS message_capture = &messages;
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
    int status = EXIT_OK;
    bool committed = false;
    uint64_t frames = 0, partial = 0;
    Py_BEGIN_ALLOW_THREADS message_capture = &messages;
    flic_decoder *d = nullptr;
    int r = open_decoder(src, &d);
    if (r != FLIC_OK) {
        status = complain(src, open_failure(src, r));
    } else {
        const flic_info info = *flic_decoder_info(d);
        Output out;
        std::string file, why;
        flic_encoder *e = nullptr;
        int sys = 0;
        if (info.frames_found == 0) {
            NoteLines lines = note_lines(d);
            for (const std::string &l : lines.damage)
                complain(src, l);
            status = complain(src, "holds no readable frame");
        } else if (!output_begin(&out, OUT_FILE, dest, overwrite, {src}, 1, &file, &why)) {
            status = complain(file, why);
        } else if ((r = flic_encoder_create(
                        &e, output_file_path(out).c_str(), (uint16_t)type, info.width, info.height,
                        info.delay_ms > FLIC_MAX_DELAY_MS ? FLIC_MAX_DELAY_MS : info.delay_ms,
                        &sys)) != FLIC_OK) {
            status = complain(dest, result_text(r, sys));
        } else {
            std::vector<uint8_t> px((size_t)info.width * info.height);
            uint8_t pal[768];
            for (uint32_t i = 0; i < info.frames_found && r == FLIC_OK; i++) {
                flic_frame fr = {};
                fr.struct_size = sizeof fr;
                r = flic_decoder_next(d, px.data(), pal, &fr);
                if (r != FLIC_OK) {
                    status = complain(src, decoder_failure(d, r));
                    break;
                }
                partial += fr.partial ? 1 : 0;
                if ((r = flic_encoder_add_frame(e, px.data(), pal)) != FLIC_OK)
                    status = complain(dest, encoder_failure(e, r));
                else
                    frames++;
            }
            if (r == FLIC_OK && (r = flic_encoder_finish(e)) != FLIC_OK)
                status = complain(dest, encoder_failure(e, r));
            flic_encoder_close(e);
            if (r == FLIC_OK) {
                if (output_commit(&out, 1, &why)) {
                    committed = true;
                    NoteLines lines = note_lines(d);
                    for (const std::string &l : lines.harmless)
                        note(src, l);
                    for (const std::string &l : lines.damage)
                        status = complain(src, l);
                } else {
                    status = complain(dest, why);
                }
            }
        }
        output_abort(&out);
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
    for (unsigned p = 0; p < passes && r >= 0; p++) {
        flic_decoder *d = nullptr;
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
    clock_gettime(CLOCK_MONOTONIC, &t1);
    Py_END_ALLOW_THREADS PyBuffer_Release(&b);
    if (r < 0)
        return raise_result(r, sys, Py_None);
    double s = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
    return Py_BuildValue("(Kd)", (unsigned long long)frames, s);
}

PyMethodDef methods[] = {
    {"_init", init, METH_O, "Registers the exception classes per result code."},
    {"version", version, METH_NOARGS, "The library's version."},
    {"to_rgb", to_rgb, METH_VARARGS, "to_rgb(indices, palette, planes): colours of a frame."},
    {"quantize", quantize, METH_VARARGS,
     "quantize(frames, width, height, planes): one palette for all frames."},
    {"export", (PyCFunction)(void (*)(void))export_, METH_VARARGS | METH_KEYWORDS,
     "export(src, dest, format, overwrite=False, ring=False, small=False, threads=1)."},
    {"formats", formats, METH_NOARGS,
     "formats(): the export's formats as (name, suffix, description)."},
    {"convert", (PyCFunction)(void (*)(void))convert, METH_VARARGS | METH_KEYWORDS,
     "convert(src, dest, type, overwrite=False): an animation written again as FLI or FLC."},
    {"bench_c", bench_c, METH_VARARGS, "bench_c(data, passes): the C API's decoding speed."},
    {nullptr, nullptr, 0, nullptr}};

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

PyObject *pooled_array(int nd, const npy_intp *dims)
{
    size_t n = 1;
    for (int i = 0; i < nd; i++)
        n *= (size_t)dims[i];
    n = n ? n : 1;
    void *p = nullptr;
    if (pool) {
        auto it = pool->find(n);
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
        Py_DECREF(cap);
        return nullptr;
    }
    if (PyArray_SetBaseObject((PyArrayObject *)a, cap) != 0) {
        Py_DECREF(a);
        return nullptr;
    }
    return a;
}

PyObject *raise_result(int result, int sys_errno, PyObject *filename)
{
    if (result == FLIC_ERR_NO_MEMORY)
        return PyErr_NoMemory();
    if (sys_errno && (result == FLIC_ERR_OPEN || result == FLIC_ERR_READ ||
                      result == FLIC_ERR_WRITE || result == FLIC_ERR_SEEK)) {
        PyObject *args =
            filename && filename != Py_None
                ? Py_BuildValue("(isO)", sys_errno, flic_errno_string(sys_errno), filename)
                : Py_BuildValue("(is)", sys_errno, flic_errno_string(sys_errno));
        if (args) {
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
    PyObject *cls = error_classes && key ? PyDict_GetItemWithError(error_classes, key) : nullptr;
    Py_XDECREF(key);
    if (!cls) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_RuntimeError, flic_result_string(result));
        return nullptr;
    }
    PyObject *exc =
        PyObject_CallFunction(cls, "sO", flic_result_string(result), filename ? filename : Py_None);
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
    if (!add_decoder_type(m) || !add_encoder_type(m) ||
        PyModule_AddStringConstant(m, "__version__", FLIC_VERSION_STRING) != 0 ||
        PyModule_AddIntConstant(m, "TYPE_FLI", FLIC_TYPE_FLI) != 0 ||
        PyModule_AddIntConstant(m, "TYPE_FLC", FLIC_TYPE_FLC) != 0 ||
        PyModule_AddIntConstant(m, "MAX_DELAY_MS", FLIC_MAX_DELAY_MS) != 0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
