// flic._flic.scan: the tool's search for animations (tools/core/finds.*)
// over files, folders, archives and disc images, for flic.scan().
#include "python/src/module.h"

#include <string>
#include <vector>

#include "tools/core/finds.h"
#include "tools/core/messages.h"

namespace
{

// scan(paths, depth, threads, headerless, width, height): (status, finds,
// messages), each find the JSON object `flic scan --json` prints for it and
// each message a line the tool would have said on standard error. The
// caller checks the arguments; the GIL is released while it scans.
PyObject *scan(PyObject *, PyObject *args)
{
    PyObject *seq;
    unsigned depth, threads, width, height;
    int headerless;
    if (!PyArg_ParseTuple(args, "OIIpII", &seq, &depth, &threads, &headerless, &width, &height))
        return nullptr;
    PyObject *fast = PySequence_Fast(seq, "scan takes a sequence of paths");
    if (!fast)
        return nullptr;
    std::vector<std::string> paths;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast); i++) {
        PyObject *b = nullptr;
        if (!PyUnicode_FSConverter(PySequence_Fast_GET_ITEM(fast, i), &b)) {
            Py_DECREF(fast);
            return nullptr;
        }
        paths.emplace_back(PyBytes_AS_STRING(b), (size_t)PyBytes_GET_SIZE(b));
        Py_DECREF(b);
    }
    Py_DECREF(fast);

    ScanRun run;
    run.depth = depth;
    run.threads = threads ? threads : 1;
    run.scan.headerless = headerless;
    run.scan.width = (uint16_t)width;
    run.scan.height = (uint16_t)height;
    std::vector<std::string> messages, finds;
    int status;
    Py_BEGIN_ALLOW_THREADS message_capture = &messages;
    ScanResult r = scan_paths(paths, run);
    message_capture = nullptr;
    status = r.status;
    for (const Find &f : r.finds)
        finds.push_back(find_json(f));
    Py_END_ALLOW_THREADS

        PyObject *found = PyList_New((Py_ssize_t)finds.size());
    PyObject *said = PyList_New((Py_ssize_t)messages.size());
    if (!found || !said) {
        Py_XDECREF(found);
        Py_XDECREF(said);
        return nullptr;
    }
    for (size_t i = 0; i < finds.size(); i++) {
        PyObject *s = PyUnicode_DecodeUTF8(finds[i].data(), (Py_ssize_t)finds[i].size(), "replace");
        if (!s)
            goto failed;
        PyList_SET_ITEM(found, (Py_ssize_t)i, s);
    }
    for (size_t i = 0; i < messages.size(); i++) {
        PyObject *s =
            PyUnicode_DecodeUTF8(messages[i].data(), (Py_ssize_t)messages[i].size(), "replace");
        if (!s)
            goto failed;
        PyList_SET_ITEM(said, (Py_ssize_t)i, s);
    }
    return Py_BuildValue("(iNN)", status, found, said);
failed:
    Py_DECREF(found);
    Py_DECREF(said);
    return nullptr;
}

PyMethodDef scan_methods[] = {
    {"scan", scan, METH_VARARGS,
     "scan(paths, depth, threads, headerless, width, height): (status, finds as JSON, messages)."},
    {nullptr, nullptr, 0, nullptr}};

} // namespace

bool add_scan_functions(PyObject *module)
{
    return PyModule_AddFunctions(module, scan_methods) == 0;
}
