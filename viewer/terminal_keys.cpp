#include "viewer/terminal_keys.h"

namespace
{

bool plain_key(unsigned char c, std::vector<Action> &actions)
{
    switch (c) {
    case ' ':
        actions.push_back(Action::Pause);
        return true;
    case '.':
        actions.push_back(Action::StepForward);
        return true;
    case ',':
        actions.push_back(Action::StepBack);
        return true;
    case '+':
    case '=':
        actions.push_back(Action::Faster);
        return true;
    case '-':
        actions.push_back(Action::Slower);
        return true;
    case '0':
        actions.push_back(Action::NormalSpeed);
        return true;
    case 'l':
        actions.push_back(Action::Loop);
        return true;
    case 'f':
        actions.push_back(Action::Fullscreen);
        return true;
    case 'q':
    case 'Q':
        actions.push_back(Action::Quit);
        return true;
    case 'n':
        actions.push_back(Action::NextFile);
        return true;
    case 'p':
        actions.push_back(Action::PrevFile);
        return true;
    default:
        return false;
    }
}

// A complete CSI or SS3 sequence (without its ESC) to an action.
void sequence_key(const std::string &s, std::vector<Action> &actions)
{
    char last = s.back();
    bool shift = s.find(";2") != std::string::npos;
    if (last == 'C')
        actions.push_back(shift ? Action::ForwardLong : Action::Forward);
    else if (last == 'D')
        actions.push_back(shift ? Action::BackLong : Action::Back);
    else if (last == 'H' || s == "[1~" || s == "[7~")
        actions.push_back(Action::Home);
    else if (s == "[23~")
        actions.push_back(Action::Fullscreen); // F11
}

} // namespace

size_t parse_terminal_keys(const std::string &buf, bool at_end, std::vector<Action> &actions)
{
    size_t i = 0;
    while (i < buf.size()) {
        unsigned char c = (unsigned char)buf[i];
        if (c != 0x1B) {
            plain_key(c, actions);
            i++;
            continue;
        }
        if (i + 1 >= buf.size()) { // an Escape: alone, or the start of more?
            if (!at_end)
                break;
            actions.push_back(Action::Quit);
            i++;
            continue;
        }
        unsigned char k = (unsigned char)buf[i + 1];
        if (k == '\r' || k == '\n') { // Alt+Enter
            actions.push_back(Action::Fullscreen);
            i += 2;
            continue;
        }
        if (k != '[' && k != 'O') { // Escape, then a key of its own
            actions.push_back(Action::Quit);
            i++;
            continue;
        }
        // A sequence runs to its final byte (0x40 to 0x7E after the
        // parameters); SS3 has just one byte after the O.
        size_t j = i + 2;
        while (j < buf.size() && k == '[' && ((unsigned char)buf[j] < 0x40 || buf[j] > 0x7E))
            j++;
        if (j >= buf.size()) {
            if (!at_end)
                break;
            i = j; // cut short: dropped
            continue;
        }
        sequence_key(buf.substr(i + 1, j - i), actions);
        i = j + 1;
    }
    return i;
}

void TerminalKeys::feed(const unsigned char *bytes, size_t n, uint64_t now_ns,
                        std::vector<Action> &actions)
{
    if (buf_.empty() && n > 0 && bytes[0] == 0x1B)
        esc_at_ = now_ns;
    buf_.append((const char *)bytes, n);
    size_t used = parse_terminal_keys(buf_, false, actions);
    buf_.erase(0, used);
    // What is left starts with an Escape; one that came after other keys
    // waits from now.
    if (!buf_.empty() && used > 0)
        esc_at_ = now_ns;
}

bool TerminalKeys::pending(uint64_t *until_ns) const
{
    if (buf_.empty())
        return false;
    *until_ns = esc_at_ + ESC_ALONE_NS;
    return true;
}

void TerminalKeys::flush(uint64_t now_ns, std::vector<Action> &actions)
{
    if (!buf_.empty() && now_ns >= esc_at_ + ESC_ALONE_NS) {
        parse_terminal_keys(buf_, true, actions);
        buf_.clear();
    }
}
