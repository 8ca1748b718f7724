// The playing loop of `flic play` driven through a fake view on a clock the
// test moves: the pace of frames (no drift, no burst after falling behind),
// pause and steps, seeks, speed, looping, the start frame, the rule for
// absurd delays, damage and unplayable files reported, and going from file
// to file.
#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/builder.h"
#include "viewer/playback.h"

namespace
{

using fb::Bytes;

class FakeClock : public Clock
{
  public:
    uint64_t now_ns() override { return ns; }
    uint64_t ns = 5000000000ull; // not zero, so a deadline of 0 would show
};

// What the user does during one wait: either nothing until the frame is
// due (reached `late_ms` after its deadline), or the actions after `ms`.
struct Input {
    bool until_due;
    uint64_t ms;
    std::vector<Action> actions;
};
Input due(uint64_t late_ms = 0)
{
    return {true, late_ms, {}};
}
Input after(uint64_t ms, std::vector<Action> actions = {})
{
    return {false, ms, actions};
}
Input key(Action a)
{
    return after(0, {a});
}

struct Shown {
    int frame;         // 1-based, from the picture's pixels
    uint64_t at_ms;    // on the test's clock, from its start
    std::string title; // as the view got it
    int shape_w, shape_h;
};

class FakeView : public View
{
  public:
    explicit FakeView(FakeClock &clock) : clock_(clock), start_(clock.ns) {}

    void show(const Picture &p) override
    {
        shown.push_back(
            {p.pixels[0], (clock_.ns - start_) / 1000000, p.title, p.shape_w, p.shape_h});
    }
    void wait(bool has_deadline, uint64_t deadline_ns, std::vector<Action> &actions) override
    {
        waits_without_deadline += !has_deadline;
        if (inputs.empty()) {
            ran_out = true; // the test's script ends the run
            actions.push_back(Action::Quit);
            return;
        }
        Input in = inputs.front();
        inputs.pop_front();
        if (in.until_due) {
            if (!has_deadline) {
                waited_for_ever = true; // nothing would ever come
                actions.push_back(Action::Quit);
                return;
            }
            clock_.ns = std::max(clock_.ns, deadline_ns) + in.ms * 1000000;
            return;
        }
        clock_.ns += in.ms * 1000000;
        actions = in.actions;
    }
    void toggle_fullscreen() override { fullscreen_toggles++; }
    void report(const std::string &line) override { reports.push_back(line); }

    std::vector<int> frames() const
    {
        std::vector<int> f;
        for (const Shown &s : shown)
            f.push_back(s.frame);
        return f;
    }
    std::vector<uint64_t> times() const
    {
        std::vector<uint64_t> t;
        for (const Shown &s : shown)
            t.push_back(s.at_ms);
        return t;
    }

    std::deque<Input> inputs;
    std::vector<Shown> shown;
    std::vector<std::string> reports;
    int fullscreen_toggles = 0, waits_without_deadline = 0;
    bool ran_out = false, waited_for_ever = false;

  private:
    FakeClock &clock_;
    uint64_t start_;
};

// An FLC of `n` frames of w x h whose pixels are all k + 1 in frame k, each
// a LITERAL picture, `delay_ms` a frame, with a ring frame back to the
// first unless `ring` is false.
Bytes animation(int n, int32_t delay_ms, bool ring = true, int w = 4, int h = 2)
{
    fb::File f;
    f.head.width = (uint16_t)w;
    f.head.height = (uint16_t)h;
    f.head.frames = (uint16_t)n;
    f.head.speed = delay_ms;
    Bytes pal(768);
    for (int i = 0; i < 768; i++)
        pal[i] = (uint8_t)i;
    for (int k = 0; k < n; k++) {
        Bytes pixels((size_t)w * h, (uint8_t)(k + 1));
        std::vector<Bytes> chunks;
        if (k == 0)
            chunks.push_back(fb::chunk(COLOR_256, fb::color_full(pal)));
        chunks.push_back(fb::chunk(LITERAL, pixels));
        f.frames.push_back(fb::frame(chunks));
    }
    if (ring)
        f.frames.push_back(fb::frame({fb::chunk(LITERAL, Bytes((size_t)w * h, 1))}));
    return f.bytes();
}

struct Session {
    FakeClock clock;
    FakeView view{clock};
    PlayOptions options;
    fb::TempDir dir;
    bool ok = false;

    // Plays the named files (written beforehand with add) with the inputs.
    void add(const char *name, const Bytes &file)
    {
        dir.write(name, file);
        options.files.push_back(dir.file(name));
    }
    void play(std::vector<Input> inputs)
    {
        view.inputs.assign(inputs.begin(), inputs.end());
        ok = play_list(view, clock, options);
    }
};

std::vector<Input> repeat(Input in, int n)
{
    return std::vector<Input>(n, in);
}

TEST(Playback, FramesKeepTheirPaceWithoutDriftOrBurst)
{
    Session r;
    r.add("a.flc", animation(3, 100));
    // Each frame when due, then one 30 ms late (the next keeps its time),
    // then one 250 ms late (the count starts again from then).
    r.play({due(), due(), due(), due(30), due(), due(250), due()});
    EXPECT_EQ(r.view.frames(), (std::vector<int>{1, 2, 3, 1, 2, 3, 1, 2}));
    EXPECT_EQ(r.view.times(), (std::vector<uint64_t>{0, 100, 200, 300, 430, 500, 850, 950}));
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.view.reports.empty());
    EXPECT_EQ(r.view.shown[0].title, "a.flc \u2014 frame 1 / 3");
}

TEST(Playback, OncePlaysToTheEndAndTheLoopKeySwitches)
{
    Session r;
    r.add("a.flc", animation(3, 100));
    r.options.once = true;
    r.play(repeat(due(), 5));
    EXPECT_EQ(r.view.frames(), (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(r.view.ran_out); // it ended by itself after frame 3
    EXPECT_EQ(r.view.shown[0].title, "a.flc \u2014 frame 1 / 3 \u2014 once");

    // Looping switched on by the key: the ring frame brings frame 1 back;
    // switched off again, it ends after the last frame.
    Session l;
    l.add("a.flc", animation(3, 100));
    l.options.once = true;
    l.play({key(Action::Loop), due(), due(), due(), key(Action::Loop), due(), due(), due(), due()});
    EXPECT_EQ(l.view.frames(), (std::vector<int>{1, 1, 2, 3, 1, 1, 2, 3}));
    EXPECT_EQ(l.view.shown[1].title, "a.flc \u2014 frame 1 / 3");
    EXPECT_FALSE(l.view.ran_out);
}

TEST(Playback, PauseHoldsTheFrameAndStepsGoBothWays)
{
    Session r;
    r.add("a.flc", animation(3, 100));
    r.play({due(), key(Action::Pause), after(60000), after(60000), key(Action::StepForward),
            key(Action::StepForward), key(Action::StepForward), key(Action::StepBack),
            key(Action::Pause), after(50), due()});
    EXPECT_EQ(r.view.frames(), (std::vector<int>{1, 2, 2, 3, 1, 2, 1, 1, 2}));
    EXPECT_EQ(r.view.shown[2].title, "a.flc \u2014 frame 2 / 3 \u2014 paused");
    EXPECT_EQ(r.view.waits_without_deadline, 7); // while paused, nothing is due
    EXPECT_FALSE(r.view.waited_for_ever);
    // Resumed: the next frame comes a frame time after the key.
    EXPECT_EQ(r.view.times().back() - r.view.times()[r.view.shown.size() - 2], 100u);
    EXPECT_EQ(r.view.shown.back().title, "a.flc \u2014 frame 2 / 3");

    // Not looping, the steps stop at the ends.
    Session o;
    o.add("a.flc", animation(3, 100));
    o.options.once = true;
    o.play({key(Action::StepBack), key(Action::StepForward), key(Action::StepForward),
            key(Action::StepForward)});
    EXPECT_EQ(o.view.frames(), (std::vector<int>{1, 1, 2, 3, 3}));
}

TEST(Playback, SeeksBySecondsAroundTheLoopOrUpToTheEnds)
{
    // 25 frames of 100 ms: a second is ten frames, ten seconds a hundred.
    Session r;
    r.add("a.flc", animation(25, 100));
    r.options.start = 3;
    r.play({key(Action::Forward), key(Action::ForwardLong), key(Action::Back),
            key(Action::BackLong), key(Action::Home), key(Action::Back)});
    EXPECT_EQ(r.view.frames(), (std::vector<int>{3, 13, 13, 3, 3, 1, 16}));

    Session o;
    o.add("a.flc", animation(25, 100));
    o.options.once = true;
    o.options.start = 3;
    o.play({key(Action::Back), key(Action::ForwardLong), key(Action::Forward), key(Action::Back)});
    EXPECT_EQ(o.view.frames(), (std::vector<int>{3, 1, 25, 25, 15}));

    // With --delay the second is counted in its frames; a start past the
    // end is the last frame.
    Session d;
    d.add("a.flc", animation(25, 100));
    d.options.delay_ms = 250;
    d.options.start = 99;
    d.play({key(Action::Forward), due()});
    EXPECT_EQ(d.view.frames(), (std::vector<int>{25, 4, 5}));
    EXPECT_EQ(d.view.times().back() - d.view.times()[1], 250u);
}

TEST(Playback, SpeedKeysDoubleAndHalveWithinBounds)
{
    // A new speed counts from the frame that was due at the old one: each
    // change is followed by two frames, the second at the new pace.
    std::vector<Input> in = {key(Action::Faster), due(), due(), key(Action::Slower),
                             key(Action::Slower), due(), due()};
    for (int i = 0; i < 8; i++)
        in.push_back(key(Action::Faster)); // from 0.5 up to 64, not beyond
    in.insert(in.end(), {due(), due()});
    for (int i = 0; i < 14; i++)
        in.push_back(key(Action::Slower)); // down to 1/64, not beyond
    in.insert(in.end(), {due(), due(), key(Action::NormalSpeed), due(), due()});
    Session r;
    r.add("a.flc", animation(3, 100));
    r.play(in);
    std::vector<uint64_t> t = r.view.times(), gaps;
    for (size_t i = 1; i < r.view.shown.size(); i++)
        if (r.view.shown[i].frame != r.view.shown[i - 1].frame)
            gaps.push_back(t[i] - t[i - 1]);
    // In whole milliseconds: at 64 times, a frame is 1.5625 ms.
    EXPECT_EQ(gaps, (std::vector<uint64_t>{100, 50, 50, 200, 200, 1, 2, 6400, 6400, 100}));
    EXPECT_EQ(r.view.shown[1].title, "a.flc \u2014 frame 1 / 3 \u2014 speed 2\u00d7");
    bool said_slowest = false;
    for (const Shown &s : r.view.shown)
        said_slowest |= s.title.find("speed 0.015625\u00d7") != std::string::npos;
    EXPECT_TRUE(said_slowest);
    EXPECT_EQ(r.view.shown.back().title.find("speed"), std::string::npos);
}

TEST(Playback, AbsurdDelaysPlayAtATenthOfASecondWithOneNote)
{
    Session r;
    r.add("slow.flc", animation(3, 120000));
    r.options.once = true;
    r.play(repeat(due(), 3));
    EXPECT_EQ(r.view.times(), (std::vector<uint64_t>{0, 100, 200}));
    ASSERT_EQ(r.view.reports.size(), 1u);
    EXPECT_EQ(r.view.reports[0], "flic: " + r.options.files[0] +
                                     ": a frame delay of more than a minute; such frames "
                                     "play at 100 ms");
    EXPECT_TRUE(r.ok); // a note, not damage

    // --delay replaces it, without a note; a delay of exactly a minute is
    // played as it is.
    Session d;
    d.add("slow.flc", animation(3, 120000));
    d.options.once = true;
    d.options.delay_ms = 40;
    d.play(repeat(due(), 3));
    EXPECT_EQ(d.view.times(), (std::vector<uint64_t>{0, 40, 80}));
    EXPECT_TRUE(d.view.reports.empty());

    Session m;
    m.add("minute.flc", animation(2, 60000));
    m.options.once = true;
    m.play(repeat(due(), 2));
    EXPECT_EQ(m.view.times(), (std::vector<uint64_t>{0, 60000}));
    EXPECT_TRUE(m.view.reports.empty());
}

TEST(Playback, DamageAndUnplayableFilesAreReportedOnceAndTheNextPlays)
{
    Bytes cut = animation(3, 100, false);
    cut.resize(cut.size() - 5); // in the last frame's pixels
    Session r;
    r.add("cut.flc", cut);
    r.options.files.push_back(r.dir.file("missing.flc"));
    r.add("empty.flc", animation(0, 100, false));
    r.add("good.flc", animation(2, 100));
    r.options.once = true;
    r.play(repeat(due(), 8));
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.view.reports.size(), 3u);
    EXPECT_EQ(r.view.reports[0].rfind("flic: " + r.options.files[0] + ": ", 0), 0u);
    EXPECT_EQ(r.view.reports[1], "flic: " + r.options.files[1] + ": no such file or directory");
    EXPECT_EQ(r.view.reports[2].rfind("flic: " + r.options.files[2] + ": ", 0), 0u);
    // What the cut file has is shown, then the good one plays through.
    ASSERT_GE(r.view.shown.size(), 3u);
    EXPECT_EQ(r.view.shown[0].title.rfind("cut.flc", 0), 0u);
    EXPECT_EQ(r.view.shown.back().title, "good.flc \u2014 frame 2 / 2 \u2014 once");
    EXPECT_FALSE(r.view.ran_out);

    Session g; // the same good file alone: nothing to say
    g.add("good.flc", animation(2, 100));
    g.options.once = true;
    g.play(repeat(due(), 2));
    EXPECT_TRUE(g.ok);
    EXPECT_TRUE(g.view.reports.empty());
}

TEST(Playback, KeysGoFromFileToFileAndQuit)
{
    Session r;
    r.add("a.flc", animation(2, 100));
    r.add("b.flc", animation(2, 100));
    r.play({key(Action::PrevFile), key(Action::NextFile), due(), key(Action::PrevFile),
            key(Action::NextFile), key(Action::NextFile)});
    std::vector<std::string> names;
    for (const Shown &s : r.view.shown)
        names.push_back(s.title.substr(0, 5));
    // The one before the first is the first; after the last, nothing.
    EXPECT_EQ(names,
              (std::vector<std::string>{"a.flc", "a.flc", "b.flc", "b.flc", "a.flc", "b.flc"}));
    EXPECT_FALSE(r.view.ran_out);
    EXPECT_TRUE(r.ok);

    Session q;
    q.add("a.flc", animation(2, 100));
    q.add("b.flc", animation(2, 100));
    q.play({key(Action::Fullscreen), key(Action::Quit)});
    EXPECT_EQ(q.view.shown.size(), 1u);
    EXPECT_EQ(q.view.fullscreen_toggles, 1);
    EXPECT_FALSE(q.view.ran_out);
}

TEST(Playback, VgaPicturesAreShownAtFourToThree)
{
    for (bool square : {false, true}) {
        Session r;
        r.add("vga.flc", animation(1, 100, true, 320, 200));
        r.options.square_pixels = square;
        r.play({key(Action::Quit)});
        ASSERT_EQ(r.view.shown.size(), 1u);
        EXPECT_EQ(r.view.shown[0].shape_w, 320);
        EXPECT_EQ(r.view.shown[0].shape_h, square ? 200 : 240);
    }
}

} // namespace
