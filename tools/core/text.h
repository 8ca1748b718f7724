// Text of the tool's own: names ending in an extension, frame labels, and
// names escaped for JSON and for the terminal.
#pragma once

#include <stdint.h>

#include <string>

bool ends_with_nocase(const std::string &s, const std::string &suffix);

// "frame 3" or "ring frame".
std::string frame_label(uint32_t index, uint32_t frames);

// A JSON string for bytes that are mostly UTF-8: valid UTF-8 passes
// through, each byte that is not part of a valid sequence becomes \u00XX
// (the byte read as Latin-1), control characters are escaped.
std::string json_string(const std::string &bytes);
// The same escapes without the quotes, for a name shown on a terminal: its
// control bytes (an escape sequence in a file name) cannot act on it.
std::string printable(const std::string &bytes);
