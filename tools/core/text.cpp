#include "tools/core/text.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <libflic.h>

bool ends_with_nocase(const std::string &s, const std::string &suffix)
{
    if (s.size() < suffix.size())
        return false;
    for (size_t i = 0; i < suffix.size(); i++)
        if (tolower((unsigned char)s[s.size() - suffix.size() + i]) !=
            tolower((unsigned char)suffix[i]))
            return false;
    return true;
}

std::string frame_label(uint32_t index, uint32_t frames)
{
    char b[48];
    flic_frame_label(b, sizeof b, index, frames);
    return b;
}

namespace
{

// Valid UTF-8 passes through; control characters (C0, DEL and the C1
// range, which some terminals obey too) and each byte that is not part of
// a valid sequence become \u00XX (the byte read as Latin-1), so that
// neither JSON nor a terminal takes them as anything but text. For JSON,
// quotes and backslashes are escaped too.
std::string escape_bytes(const std::string &bytes, bool json)
{
    std::string out;
    const unsigned char *s = (const unsigned char *)bytes.data();
    size_t n = bytes.size();
    char b[8];
    for (size_t i = 0; i < n;) {
        unsigned c = s[i];
        if (json && (c == '"' || c == '\\')) {
            out += '\\';
            out += (char)c;
            i++;
            continue;
        }
        if (c < 0x20 || c == 0x7f) {
            snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
            i++;
            continue;
        }
        if (c < 0x80) {
            out += (char)c;
            i++;
            continue;
        }
        // The length of a well-formed UTF-8 sequence starting here, or 0.
        size_t len = 0;
        unsigned cp = 0;
        if (c >= 0xc2 && c <= 0xdf) {
            len = 2;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            len = 3;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            len = 4;
            cp = c & 0x07;
        }
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; k++) {
            ok = (s[i + k] & 0xc0) == 0x80;
            cp = cp << 6 | (s[i + k] & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        ok = ok && !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10ffff)) &&
             !(cp >= 0xd800 && cp <= 0xdfff);
        if (ok && cp >= 0x80 && cp <= 0x9f) {
            snprintf(b, sizeof b, "\\u%04x", cp);
            out += b;
            i += len;
        } else if (ok) {
            out.append((const char *)s + i, len);
            i += len;
        } else {
            snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
            i++;
        }
    }
    return out;
}

} // namespace

std::string json_string(const std::string &bytes)
{
    return "\"" + escape_bytes(bytes, true) + "\"";
}

std::string printable(const std::string &bytes)
{
    return escape_bytes(bytes, false);
}
