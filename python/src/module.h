// What the parts of the flic._flic extension share.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL flic_ARRAY_API
#ifndef FLIC_MODULE_MAIN
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

#include <libflic.h>

// Raises the exception for a library result: OSError (with errno and the
// file name) for system failures, MemoryError, ValueError for a bad
// argument, else the flic.Error subclass the package registered for it.
// Returns null.
PyObject *raise_result(int result, int sys_errno, PyObject *filename);

// A fresh uint8 array of the given shape (2 or 3 dimensions) whose memory
// comes from a pool: when the caller drops the array it goes back there
// for the next one, instead of to the system, so that a frame's large
// array costs no page faults. Call with the GIL held.
PyObject *pooled_array(int nd, const npy_intp *dims);

bool add_decoder_type(PyObject *module);
bool add_encoder_type(PyObject *module);
// flic._flic.scan (scan.cpp).
bool add_scan_functions(PyObject *module);
