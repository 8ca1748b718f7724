// `flic play` in the terminal: each character cell shows two picture pixels,
// the upper half block in the top one's colour over the bottom one's as the
// background. 24-bit colour when COLORTERM says the terminal has it, else
// the nearest entry of the 256-colour palette's colour cube and grey ramp
// (the first 16 are left out: every terminal has its own). The picture is
// scaled to fit the terminal, with a status line below it, and laid out
// again when the terminal is resized. Each frame writes only the cells that
// changed.
//
// The terminal module owns the key mode and the signals; this adds the
// alternate screen and the hidden cursor, given back with it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "platform/terminal.h"
#include "viewer/clock.h"
#include "viewer/layout.h"
#include "viewer/terminal_keys.h"
#include "viewer/view.h"

namespace
{

const uint32_t NOTHING = 0xFFFFFFFFu; // a cell not drawn yet

// The nearest colour of the 256-colour palette's cube (16..231) and grey
// ramp (232..255).
int nearest_256(int r, int g, int b)
{
    static const int level[6] = {0, 95, 135, 175, 215, 255};
    auto cube = [](int v) {
        int best = 0;
        for (int i = 1; i < 6; i++)
            if (abs(level[i] - v) < abs(level[best] - v))
                best = i;
        return best;
    };
    int ri = cube(r), gi = cube(g), bi = cube(b);
    auto dist = [&](int cr, int cg, int cb) {
        return (cr - r) * (cr - r) + (cg - g) * (cg - g) + (cb - b) * (cb - b);
    };
    int best = 16 + 36 * ri + 6 * gi + bi;
    int best_d = dist(level[ri], level[gi], level[bi]);
    for (int i = 0; i < 24; i++) {
        int v = 8 + 10 * i, d = dist(v, v, v);
        if (d < best_d) {
            best_d = d;
            best = 232 + i;
        }
    }
    return best;
}

class TerminalView : public View
{
  public:
    TerminalView();
    ~TerminalView() override;
    void show(const Picture &picture) override;
    void wait(bool has_deadline, uint64_t deadline_ns, std::vector<Action> &actions) override;
    void report(const std::string &line) override;

  private:
    void layout();
    void draw();
    void colours(std::string &out, uint32_t fg, uint32_t bg);

    bool truecolor_;
    bool defer_reports_;
    std::vector<std::string> reports_;
    TerminalKeys keys_;

    uint32_t code_[256]; // each palette entry as drawn: 0xRRGGBB or a 256-colour index
    std::string title_;

    int cols_ = 80, rows_ = 24;
    int dw_ = 0, dh_ = 0, ox_ = 0, oy_ = 0; // the picture in half-block pixels, its cell offset
    std::vector<int> src_x_, src_y_;
    std::vector<uint32_t> cell_fg_, cell_bg_; // as on the screen now
    std::string status_shown_;
    bool clear_ = true;
    uint32_t cur_fg_ = NOTHING, cur_bg_ = NOTHING; // the colours in force
    std::string out_;
};

TerminalView::TerminalView()
{
    const char *ct = getenv("COLORTERM");
    truecolor_ = ct && (strcmp(ct, "truecolor") == 0 || strcmp(ct, "24bit") == 0);
    defer_reports_ = isatty(STDERR_FILENO) != 0;
    terminal_open();
    terminal_watch_size();
    static const char give_back[] = "\033[0m\033[?25h\033[?1049l";
    static const char take_back[] = "\033[?1049h\033[?25l";
    terminal_set_codes(give_back, take_back);
    terminal_write(take_back, sizeof take_back - 1);
    layout();
}

TerminalView::~TerminalView()
{
    terminal_close();
    for (const std::string &r : reports_)
        fprintf(stderr, "%s\n", r.c_str());
}

void TerminalView::report(const std::string &line)
{
    if (defer_reports_)
        reports_.push_back(line);
    else
        fprintf(stderr, "%s\n", line.c_str());
}

// The picture's place for the terminal's size: its shape, as large as fits
// above the status line, two pixels a cell row, centred.
void TerminalView::layout()
{
    int c, r;
    if (terminal_size(&c, &r)) {
        cols_ = c;
        rows_ = r;
    } else {
        const char *ec = getenv("COLUMNS"), *er = getenv("LINES");
        cols_ = ec && atoi(ec) > 0 ? atoi(ec) : 80;
        rows_ = er && atoi(er) > 0 ? atoi(er) : 24;
    }
    TerminalLayout t = terminal_layout(cols_, rows_, shape_w_, shape_h_);
    dw_ = t.w;
    dh_ = t.h;
    ox_ = t.col;
    oy_ = t.row;
    src_x_.resize(dw_);
    src_y_.resize(dh_);
    for (int x = 0; x < dw_; x++)
        src_x_[x] = (int)((2L * x + 1) * width_ / (2L * dw_));
    for (int y = 0; y < dh_; y++)
        src_y_[y] = (int)((2L * y + 1) * height_ / (2L * dh_));
    cell_fg_.assign((size_t)(dw_) * (dh_ / 2), NOTHING);
    cell_bg_.assign(cell_fg_.size(), NOTHING);
    status_shown_.clear();
    clear_ = true;
}

// The codes for a cell's colours that differ from those in force, in one
// sequence: "ESC[38;2;R;G;B;48;2;R;G;Bm" (or 38;5;N and 48;5;N).
void TerminalView::colours(std::string &out, uint32_t fg, uint32_t bg)
{
    char seq[64];
    int n = 0;
    for (int layer = 0; layer < 2; layer++) {
        uint32_t c = layer == 0 ? fg : bg, now = layer == 0 ? cur_fg_ : cur_bg_;
        if (c == now)
            continue;
        const char *lead = n == 0 ? "\033[" : ";";
        int code = layer == 0 ? 38 : 48;
        if (truecolor_)
            n += snprintf(seq + n, sizeof seq - n, "%s%d;2;%u;%u;%u", lead, code, c >> 16,
                          (c >> 8) & 255, c & 255);
        else
            n += snprintf(seq + n, sizeof seq - n, "%s%d;5;%u", lead, code, c);
    }
    if (n == 0)
        return;
    out.append(seq, (size_t)n);
    out += 'm';
    cur_fg_ = fg;
    cur_bg_ = bg;
}

void TerminalView::draw()
{
    out_.clear();
    if (clear_) {
        out_ += "\033[0m\033[2J";
        cur_fg_ = cur_bg_ = NOTHING;
        clear_ = false;
    }
    int crow = -1, ccol = -1; // where the cursor is, if known
    for (int r = 0; r < dh_ / 2; r++) {
        const uint8_t *top = pixels_.data() + (size_t)src_y_[2 * r] * width_;
        const uint8_t *bottom = pixels_.data() + (size_t)src_y_[2 * r + 1] * width_;
        for (int x = 0; x < dw_; x++) {
            uint32_t fg = code_[top[src_x_[x]]], bg = code_[bottom[src_x_[x]]];
            size_t at = (size_t)r * dw_ + x;
            if (cell_fg_[at] == fg && cell_bg_[at] == bg)
                continue;
            cell_fg_[at] = fg;
            cell_bg_[at] = bg;
            int row = oy_ + r, col = ox_ + x;
            if (row != crow || col != ccol) {
                char move[32];
                snprintf(move, sizeof move, "\033[%d;%dH", row + 1, col + 1);
                out_ += move;
            }
            colours(out_, fg, bg);
            out_ += "\u2580";
            crow = row;
            ccol = col + 1;
        }
    }
    // The status line, in the terminal's own colours, cut to its width.
    if (title_ != status_shown_ && rows_ >= 2) {
        char move[32];
        snprintf(move, sizeof move, "\033[%d;1H\033[0m\033[2K", rows_);
        out_ += move;
        cur_fg_ = cur_bg_ = NOTHING;
        std::string line;
        int shown = 0;
        for (size_t i = 0; i < title_.size() && shown < cols_; i++) {
            line += title_[i];
            if (((unsigned char)title_[i] & 0xC0) != 0x80 &&
                (i + 1 == title_.size() || ((unsigned char)title_[i + 1] & 0xC0) != 0x80))
                shown++; // a whole character ends here
        }
        out_ += line;
        status_shown_ = title_;
    }
    if (!out_.empty())
        terminal_write(out_.data(), out_.size());
}

void TerminalView::show(const Picture &p)
{
    bool new_shape, new_palette;
    keep(p, &new_shape, &new_palette);
    if (new_palette) {
        for (int i = 0; i < 256; i++) {
            int r = palette_[i * 3], g = palette_[i * 3 + 1], b = palette_[i * 3 + 2];
            code_[i] =
                truecolor_ ? (uint32_t)(r << 16 | g << 8 | b) : (uint32_t)nearest_256(r, g, b);
        }
    }
    title_ = p.title;
    have_picture_ = true;
    if (new_shape)
        layout();
    draw();
}

void TerminalView::wait(bool has_deadline, uint64_t deadline_ns, std::vector<Action> &actions)
{
    for (;;) {
        // Resized or continued after a stop: all of it again.
        bool resumed = terminal_take_resumed();
        if (terminal_take_resized() || resumed) {
            layout();
            if (have_picture_)
                draw();
        }
        unsigned char buf[64];
        size_t n;
        while ((n = terminal_read(buf, sizeof buf)) > 0)
            keys_.feed(buf, n, monotonic_ns(), actions);
        uint64_t now = monotonic_ns();
        keys_.flush(now, actions);
        if (!actions.empty() || (has_deadline && now >= deadline_ns))
            return;
        uint64_t until = has_deadline ? deadline_ns : now + 500000000ull, esc;
        if (keys_.pending(&esc) && esc < until)
            until = esc;
        // At most half a second, so a resize that comes just before the
        // sleep is drawn soon all the same.
        uint64_t ms = (until - std::min(until, now) + 999999) / 1000000;
        terminal_wait((int)std::min<uint64_t>(ms, 500));
    }
}

} // namespace

std::unique_ptr<View> open_terminal_view()
{
    return std::unique_ptr<View>(new TerminalView());
}
