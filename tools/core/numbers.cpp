/*
 * Converts option text with the C library and accepts it only when the whole text is a number
 * within the caller's limits; on failure *out stays untouched.
 */
#include "tools/core/numbers.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

bool parse_uint(const std::string &text, uint64_t lo, uint64_t hi, uint64_t *out, std::string *why)
{
    const char *s = text.c_str();
    // Digits are checked first because strtoull would accept leading spaces and signs, and wrap
    // "-1" to a huge value.
    bool digits = *s != 0;
    for (const char *p = s; *p; p++)
        digits = digits && isdigit((unsigned char)*p);
    if (!digits) {
        *why = "'" + text + "' is not a number";
        return false;
    }
    errno = 0;
    unsigned long long v = strtoull(s, nullptr, 10);
    if (errno == ERANGE || v < lo || v > hi) {
        *why = "'" + text + "' is out of range (" + std::to_string(lo) + " to " +
               std::to_string(hi) + ")";
        return false;
    }
    *out = v;
    return true;
}

bool parse_number(const std::string &text, double lo, double hi, double *out, std::string *why)
{
    char *end = nullptr;
    errno = 0;
    double v = text.empty() ? 0 : strtod(text.c_str(), &end);
    // The empty test comes first, as end is still null then. "1.5x", "nan" and "1e999" all fail
    // here.
    if (text.empty() || *end != 0 || errno == ERANGE || !isfinite(v)) {
        *why = "'" + text + "' is not a number";
        return false;
    }
    if (v < lo || v > hi) {
        char b[96];
        snprintf(b, sizeof b, "' is out of range (%g to %g)", lo, hi);
        *why = "'" + text + b;
        return false;
    }
    *out = v;
    return true;
}
