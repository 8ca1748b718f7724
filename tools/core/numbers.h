// Numbers in options, read as text and checked, so that the messages say
// what is wrong in words.
#pragma once

#include <stdint.h>

#include <string>

// Options read as text and checked here, so that the messages say what is
// wrong in words. Each returns false and fills *why when the text is no
// number or out of [lo, hi].
bool parse_uint(const std::string &text, uint64_t lo, uint64_t hi, uint64_t *out, std::string *why);
bool parse_number(const std::string &text, double lo, double hi, double *out, std::string *why);
