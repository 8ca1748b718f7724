// Bytes typed on the terminal to actions: the plain keys, and the escape
// sequences of the arrow keys, Home, F11 and Alt+Enter. A lone Escape is
// told from the start of a sequence by the pause after it. The window
// reads the terminal that started it with these too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "viewer/view.h"

// How long an Escape with nothing after it waits to count as the key itself.
const uint64_t ESC_ALONE_NS = 50000000ull; // 50 ms

// Reads the keys at the start of `bytes`, adds their actions, and returns
// how many bytes it took. Bytes of no key are taken and dropped. Unless
// `at_end`, an Escape that may start a sequence and a sequence that is not
// complete are left where they are, for the rest of them may still come;
// at the end the Escape is a key of its own and the sequence is dropped.
size_t parse_terminal_keys(const std::string &bytes, bool at_end, std::vector<Action> &actions);

// The keys as the bytes come, with the time each came at.
class TerminalKeys
{
  public:
    void feed(const unsigned char *bytes, size_t n, uint64_t now_ns, std::vector<Action> &actions);
    // Whether an Escape waits to be told apart; if so, when it counts alone.
    bool pending(uint64_t *until_ns) const;
    // Takes a lone Escape whose time is up as the key itself.
    void flush(uint64_t now_ns, std::vector<Action> &actions);

  private:
    std::string buf_;
    uint64_t esc_at_ = 0;
};
