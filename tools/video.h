// The WebM export: pictures coded by VP9 in order, each stamped with its
// exact start rounded to a millisecond, put together into one file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/vp9.h"

struct WebmExport;
// `starts`: when each frame starts, and at the end when the last one ends
// (ms_starts).
WebmExport *webm_export_start(const Vp9Settings &s, std::vector<uint64_t> starts,
                              std::string *why);
// Codes picture `index` (from 0, in order).
bool webm_export_add(WebmExport *w, const YuvPicture &pic, uint64_t index, std::string *why);
// Codes what is left and gives the whole file; `frames` were added.
bool webm_export_finish(WebmExport *w, uint64_t frames, std::vector<uint8_t> *out,
                        std::string *why);
void webm_export_free(WebmExport *w);
