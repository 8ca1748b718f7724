// File names in the tool's words: JSON strings of any bytes, and text that
// cannot act on a terminal.
#include <string>

#include <gtest/gtest.h>

#include "tools/core/text.h"

namespace
{

// ---- JSON strings -----------------------------------------------------------

TEST(JsonString, ValidUtf8PassesAndOtherBytesAreEscapedAsLatin1)
{
    const struct {
        std::string in, want;
    } cases[] = {
        {"plain.flc", "\"plain.flc\""},
        {"caf\xc3\xa9.flc", "\"caf\xc3\xa9.flc\""}, // UTF-8 é stays
        {"caf\xe9.flc", "\"caf\\u00e9.flc\""},      // Latin-1 é escaped
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab\there\n", "\"tab\\u0009here\\u000a\""},
        {"\xc0\xaf", "\"\\u00c0\\u00af\""},            // overlong '/'
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""}, // a surrogate
        {"\xf0\x9f\x8e\x9e", "\"\xf0\x9f\x8e\x9e\""},  // four bytes
        {"cut \xe2\x82", "\"cut \\u00e2\\u0082\""},    // a sequence cut short
    };
    for (const auto &c : cases)
        EXPECT_EQ(json_string(c.in), c.want) << c.in;
}

// A name shown on a terminal: the same escapes without quotes, so that no
// byte of it can start an escape sequence, in 7-bit (ESC) or 8-bit (C1) form.
TEST(Printable, ControlBytesOfANameCannotReachTheTerminal)
{
    const struct {
        std::string in, want;
    } cases[] = {
        {"plain \"a\\b\".flc", "plain \"a\\b\".flc"}, // quotes, backslashes kept
        {"e\x1b[2J.flc", "e\\u001b[2J.flc"},          // ESC
        {"bell\x07\x7f", "bell\\u0007\\u007f"},       // BEL, DEL
        {"csi\xc2\x9b"
         "31m",
         "csi\\u009b31m"}, // C1 CSI as UTF-8
        {"csi\x9b"
         "31m",
         "csi\\u009b31m"},                                        // C1 CSI as a raw byte
        {"caf\xc3\xa9 \xe2\x80\x94", "caf\xc3\xa9 \xe2\x80\x94"}, // UTF-8 text stays
    };
    for (const auto &c : cases)
        EXPECT_EQ(printable(c.in), c.want) << c.in;
    EXPECT_EQ(json_string("csi\xc2\x9b"), "\"csi\\u009b\"");
}

} // namespace
