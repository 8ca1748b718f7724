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

#include "flic/libflic.h"

// Raises the exception for a library result: OSError (with errno and the
// file name) for system failures, MemoryError, ValueError for a bad
// argument, else the flic.Error subclass the package registered for it.
// Returns null.
PyObject *raise_result(int result, int sys_errno, PyObject *filename);

bool add_decoder_type(PyObject *module);
bool add_encoder_type(PyObject *module);
