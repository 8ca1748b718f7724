// FLC and FLI files as an export's output: the library's encoder writing
// to the export's file (or standard output, kept in memory until the end).
#pragma once

#include <stdint.h>

#include <string>

#include <libflic.h>

struct FlcOut;
// `fd` is the file to write (STDOUT_FILENO: standard output, which cannot
// seek); type FLIC_TYPE_FLC or FLIC_TYPE_FLI.
FlcOut *flc_out_start(int fd, uint16_t type, int width, int height, uint32_t delay_ms,
                      std::string *why);
bool flc_out_add(FlcOut *o, const uint8_t *pixels, const uint8_t rgb[768], std::string *why);
// Writes the ring frame and the header; `bytes` is what went out in all.
bool flc_out_finish(FlcOut *o, uint64_t *bytes, std::string *why);
void flc_out_free(FlcOut *o);
