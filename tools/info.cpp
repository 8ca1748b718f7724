// flic info: what an animation holds, as text or JSON, for one file or
// several (and standard input as -). Every frame is decoded, so that the
// notes and damage reported are all there are.
#include <math.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/core/inputs.h"
#include "tools/core/messages.h"
#include "tools/core/stdout.h"
#include "tools/core/text.h"
#include <libflic.h>

namespace
{

// Filled by the option parser through the references bound in add_info_command, then passed to
// run, which folds --format json into the json flag so that the later code tests that flag alone.
struct InfoArgs {
    std::vector<std::string> files;
    // Stays empty when the option is not given, which run accepts as text.
    std::string kind; // --format
    bool frames = false, json = false;
};

// Every type other than FLI is reported as FLC.
const char *variant(const flic_info &i)
{
    return i.type == FLIC_TYPE_FLI ? "FLI" : "FLC";
}

// A type the library has no name for is shown by its number, so that an unnamed type 99 reads
// "type 99" and the list still shows the chunk.
std::string chunk_name(uint16_t type)
{
    const char *n = flic_chunk_name(type);
    return n ? n : "type " + std::to_string(type);
}

// Frames per second from the exact time of a frame (den / num: 70 / 2 is 35).
std::string fps_text(const flic_info &i)
{
    char b[32];
    // Four significant digits: 70 / 3 gives 23.33. Callers test delay_num first, because a zero
    // here would print an infinity.
    snprintf(b, sizeof b, "%.4g", (double)i.delay_den / i.delay_num);
    return b;
}

// A time in milliseconds to three decimals, without trailing zeros
// (28.571, 57.143, 40).
std::string ms_text(double ms)
{
    char b[40];
    snprintf(b, sizeof b, "%.3f", ms);
    std::string t = b;
    // "%.3f" always writes a point, so the loop stops there at the latest and zeros of the whole
    // part stay: "100.000" becomes "100." and then "100".
    while (t.back() == '0')
        t.pop_back();
    if (t.back() == '.')
        t.pop_back();
    return t;
}

// The animation's whole time in milliseconds, exactly as its frames add up.
double duration_ms(const flic_info &i)
{
    // The cast comes first, so the whole product is worked out in double and cannot overflow 32
    // bits. Ten frames of 2/70 s give 10 * 2 * 1000 / 70 = 285.714. The ring frame is not counted.
    return (double)i.frames_found * i.delay_num * 1000.0 / i.delay_den;
}

// The frames to list: every one the file holds, and its ring frame.
uint32_t listed_frames(const flic_info &i)
{
    // The ring frame comes last, at the index equal to frames_found: with 10 frames the indexes
    // are 0 to 9 and the ring frame is 10.
    return i.frames_found + (i.has_ring ? 1 : 0);
}

// Asks twice: the first call has no buffer and only returns the number of chunks, the second fills
// a vector of that size. The caller must have set fr->struct_size, and reads the frame's offset
// and size from fr afterwards.
std::vector<flic_chunk> chunks_of(flic_decoder *d, uint32_t index, flic_frame *fr)
{
    int64_t n = flic_decoder_chunks(d, index, fr, nullptr, 0, sizeof(flic_chunk));
    std::vector<flic_chunk> out(n > 0 ? (size_t)n : 0);
    if (n > 0)
        n = flic_decoder_chunks(d, index, fr, out.data(), out.size(), sizeof(flic_chunk));
    // The second call's result decides the final length, so a failure there gives an empty list
    // and not a row of zeroed chunks.
    out.resize(n > 0 ? (size_t)n : 0);
    return out;
}

// A note's kind by name, for callers that would rather not keep the
// numbers; null for a kind newer than this tool.
std::string kind_name(int kind)
{
    static const struct {
        int kind;
        const char *name;
    } names[] = {
        {FLIC_NOTE_CHUNK_PAD, "chunk_pad"},
        {FLIC_NOTE_TRAILING_BYTES, "trailing_bytes"},
        {FLIC_NOTE_UNKNOWN_CHUNK, "unknown_chunk"},
        {FLIC_NOTE_NO_RING, "no_ring"},
        {FLIC_NOTE_FINAL_PAD_MISSING, "final_pad_missing"},
        {FLIC_NOTE_SKIPPED_BLOCK, "skipped_block"},
        {FLIC_NOTE_EXTRA_DATA, "extra_data"},
        {FLIC_NOTE_SIZE_FIELD, "size_field"},
        {FLIC_NOTE_LONG_DELAY, "long_delay"},
        {FLIC_NOTE_FRAME_CUT, "frame_cut"},
        {FLIC_NOTE_CHUNK_CUT, "chunk_cut"},
        {FLIC_NOTE_PAYLOAD_SHORT, "payload_short"},
        {FLIC_NOTE_FEWER_CHUNKS, "fewer_chunks"},
        {FLIC_NOTE_BAD_FRAME, "bad_frame"},
        {FLIC_NOTE_FRAMES_MISSING, "frames_missing"},
        {FLIC_NOTE_FRAME_TOO_BIG, "frame_too_big"},
    };
    // The result is finished JSON, either a name already in quotes or the bare word null, so
    // json_note must not pass it through json_string again.
    for (const auto &k : names)
        if (k.kind == kind)
            return std::string("\"") + k.name + "\"";
    return "null";
}

std::string json_note(const flic_note &n, uint32_t frames)
{
    char b[256];
    flic_note_format(&n, frames, b, sizeof b);
    std::string o = "{\"kind\": " + std::to_string(n.kind);
    o += ", \"kind_name\": " + kind_name(n.kind);
    // A negative frame number means the note belongs to no frame and becomes null; 0 is a real
    // frame.
    o += ", \"frame\": " + (n.frame >= 0 ? std::to_string(n.frame) : std::string("null"));
    o += ", \"offset\": " + std::to_string(n.offset);
    o += ", \"value\": " + std::to_string(n.value);
    o += ", \"text\": " + json_string(b) + "}";
    return o;
}

// Builds the object in one string and writes it with a single newline at the end, which keeps one
// object to a line. The frames must have been decoded before the call, or the note lists would be
// incomplete.
void print_json(const std::string &path, flic_decoder *d, bool frames)
{
    const flic_info &i = *flic_decoder_info(d);
    std::string o = "{\"file\": " + json_string(path);
    o += std::string(", \"variant\": \"") + variant(i) + "\"";
    o += ", \"width\": " + std::to_string(i.width);
    o += ", \"height\": " + std::to_string(i.height);
    o += ", \"depth\": " + std::to_string(i.depth);
    o += ", \"frames\": " + std::to_string(i.frames_found);
    o += ", \"frames_declared\": " + std::to_string(i.frames);
    o += std::string(", \"ring_frame\": ") + (i.has_ring ? "true" : "false");
    o += ", \"delay_ms\": " + std::to_string(i.delay_ms);
    o += ", \"delay_num\": " + std::to_string(i.delay_num);
    o += ", \"delay_den\": " + std::to_string(i.delay_den);
    // A delay of 0 has no rate, and the division would print an infinity, which JSON cannot hold.
    o += ", \"fps\": " + (i.delay_num ? fps_text(i) : std::string("null"));
    // Rounded to whole milliseconds: 285.714 is written as 286.
    o += ", \"duration_ms\": " + std::to_string((uint64_t)llround(duration_ms(i)));
    o += ", \"speed\": " + std::to_string(i.speed);
    o += std::string(", \"speed_unit\": ") + (i.type == FLIC_TYPE_FLI ? "\"1/70 s\"" : "\"ms\"");
    o += ", \"file_size\": " + std::to_string(i.input_size);
    o += ", \"size_field\": " + std::to_string(i.size_field);
    o += ", \"oframe1\": " + std::to_string(i.oframe1);
    o += ", \"oframe2\": " + std::to_string(i.oframe2);
    size_t count = flic_decoder_note_count(d);
    // Goes over the same notes twice, first for those whose damage field is 0, then for those
    // where it is 1. Each list keeps the decoder's order.
    for (int damage = 0; damage < 2; damage++) {
        o += damage ? ", \"damage\": [" : ", \"notes\": [";
        bool first = true;
        for (size_t k = 0; k < count; k++)
            if (flic_decoder_note(d, k)->damage == damage) {
                o += (first ? "" : ", ") + json_note(*flic_decoder_note(d, k), i.frames_found);
                first = false;
            }
        o += "]";
    }
    o += ", \"notes_dropped\": " + std::to_string(flic_decoder_notes_dropped(d));
    o += std::string(", \"damaged\": ") + (flic_decoder_damaged(d) ? "true" : "false");
    if (frames) {
        o += ", \"frame_list\": [";
        for (uint32_t f = 0; f < listed_frames(i); f++) {
            // Zeroed afresh for each frame, so nothing of the frame before can show up in this
            // one's offset and size.
            flic_frame fr{};
            fr.struct_size = sizeof fr;
            std::vector<flic_chunk> cs = chunks_of(d, f, &fr);
            o += f ? ", " : "";
            o += "{\"index\": " + std::to_string(f);
            o += std::string(", \"ring\": ") + (f == i.frames_found ? "true" : "false");
            o += ", \"offset\": " + std::to_string(fr.offset);
            o += ", \"size\": " + std::to_string(fr.size);
            o += ", \"chunks\": [";
            for (size_t k = 0; k < cs.size(); k++) {
                o += k ? ", " : "";
                o += "{\"type\": " + std::to_string(cs[k].type) +
                     ", \"name\": " + json_string(chunk_name(cs[k].type)) +
                     ", \"offset\": " + std::to_string(cs[k].offset) +
                     ", \"size\": " + std::to_string(cs[k].size) + "}";
            }
            o += "]}";
        }
        o += "]";
    }
    o += "}\n";
    out_text(o);
}

// Harmless notes are printed in full here, but damage only as a count: info_one sends the damage
// lines themselves to standard error after this report.
void print_text(const std::string &path, flic_decoder *d, bool frames, const NoteLines &lines)
{
    const flic_info &i = *flic_decoder_info(d);
    bool fli = i.type == FLIC_TYPE_FLI;
    std::string o = printable(path) + ": " + variant(i) + " animation, " + std::to_string(i.width) +
                    " x " + std::to_string(i.height) + "\n";
    o += "  frames     " + std::to_string(i.frames_found);
    if (i.frames_found != i.frames)
        o += " (the header says " + std::to_string(i.frames) + ")";
    o += i.has_ring ? " and a ring frame\n" : ", no ring frame\n";
    // A delay_num of 5 with a delay_den of 70 prints as 71.429 ms.
    o += "  delay      " + ms_text((double)i.delay_num * 1000.0 / i.delay_den) + " ms";
    if (fli)
        o += " (" + std::to_string(i.speed) + " x 1/70 s)";
    o += "\n";
    // The test also keeps fps_text from dividing by zero.
    if (i.delay_num)
        o += "  rate       " + fps_text(i) + " frames per second\n";
    else
        o += "  rate       as fast as the player can (delay 0)\n";
    char dur[40];
    snprintf(dur, sizeof dur, "%.3f", duration_ms(i) / 1000.0);
    o += "  duration   " + std::string(dur) + " s\n";
    o += "  depth      " + std::to_string(i.depth) + "\n";
    o += "  file size  " + std::to_string(i.input_size) + " bytes";
    if (i.size_field != i.input_size)
        o += " (the header says " + std::to_string(i.size_field) + ")";
    o += "\n";
    o += "  oframe1    " + std::to_string(i.oframe1) + "\n";
    o += "  oframe2    " + std::to_string(i.oframe2) + "\n";
    for (const std::string &l : lines.harmless)
        o += "  note       " + l + "\n";
    if (lines.damage_count)
        o += "  damage     " + std::to_string(lines.damage_count) +
             (lines.damage_count == 1 ? " problem" : " problems") + " (on standard error)\n";
    if (frames) {
        for (uint32_t f = 0; f < listed_frames(i); f++) {
            flic_frame fr{};
            fr.struct_size = sizeof fr;
            std::vector<flic_chunk> cs = chunks_of(d, f, &fr);
            o += "  " + frame_label(f, i.frames_found) + " at " + std::to_string(fr.offset) + ", " +
                 std::to_string(fr.size) + " bytes:";
            if (cs.empty())
                o += " no chunks";
            for (size_t k = 0; k < cs.size(); k++)
                o += (k ? ", " : " ") + chunk_name(cs[k].type) + " " + std::to_string(cs[k].size);
            o += "\n";
        }
    }
    out_text(o);
}

// Opens, decodes and reports one file, and returns the exit status for it. A failure here does not
// stop run from going on to the next file.
int info_one(const std::string &path, const InfoArgs &a)
{
    flic_decoder *d = nullptr;
    int r = open_decoder(path, &d);
    if (r != FLIC_OK) {
        // Asked for at once, because the system's reason is kept per thread and the next
        // open_decoder resets it.
        std::string why = open_failure(path, r);
        // With JSON, a file that cannot be opened still gets an object on standard output, so a
        // reader can match it to its path.
        if (a.json)
            out_text("{\"file\": " + json_string(path) + ", \"error\": " + json_string(why) +
                     "}\n");
        return complain(path, why);
    }
    // From here on, every return hands the decoder to close_decoder.
    std::unique_ptr<flic_decoder, void (*)(flic_decoder *)> own(d, close_decoder);
    // Every frame, for its notes; the pictures are not kept.
    flic_frame fr{};
    fr.struct_size = sizeof fr;
    while ((r = flic_decoder_next(d, nullptr, nullptr, &fr)) == FLIC_OK) {
    }
    if (r != FLIC_END)
        return complain(path, decoder_failure(d, r));
    // Collected only after the loop has reached the end, since decoding is what brings the notes
    // up.
    NoteLines lines = note_lines(d);
    if (a.json)
        print_json(path, d, a.frames);
    else
        print_text(path, d, a.frames, lines);
    // Checked after printing, so that a report that could not be written does not count as a
    // success even when the file is sound.
    int status = out_failed() ? EXIT_BAD : EXIT_OK;
    for (const std::string &l : lines.damage)
        status = complain(path, l);
    return status;
}

// Takes its own copy of the arguments, so setting json leaves the parser's values alone. The flag
// is set here but never cleared, so --json together with --format text still gives JSON.
int run(InfoArgs a)
{
    if (a.kind == "json")
        a.json = true;
    else if (!a.kind.empty() && a.kind != "text")
        return usage_error("info", "--format: '" + a.kind + "' is not one of text, json");
    int status = EXIT_OK, stdin_uses = 0;
    // Counted before any file is opened: standard input can be read through only once, and the
    // mistake should be reported before anything is printed.
    for (const std::string &f : a.files)
        stdin_uses += f == "-";
    if (stdin_uses > 1)
        return usage_error("info", "- (standard input) can be given once");
    // Stops early once standard output has failed, as further reports could not be written either.
    for (size_t k = 0; k < a.files.size() && !out_failed(); k++) {
        // A blank line separates text reports and is not put before the first. JSON gets none,
        // since each line there is an object.
        if (k && !a.json)
            out_text("\n");
        int s = info_one(a.files[k], a);
        // Keeps the highest status: files that give 0, 1 and 0 end with 1.
        status = s > status ? s : status;
    }
    return status;
}

} // namespace

void add_info_command(CLI::App &app)
{
    // Parsing happens after this function has returned, while the options still refer to these
    // fields. The callback's copy of the pointer keeps them alive until then.
    auto a = std::make_shared<InfoArgs>();
    CLI::App *c = app.add_subcommand(
        "info", "Show what animations hold: size, frames, timing, notes and damage");
    c->add_option("FILE", a->files, "animations to look at (- for standard input)")->required();
    c->add_flag("--frames", a->frames, "also list every frame with its chunks and their sizes");
    c->add_option("--format", a->kind,
                  "text (the default) or json: one JSON object per file, on a line of its\n"
                  "own (bytes of a file name that are not UTF-8 are written as \\u00XX,\n"
                  "the byte read as Latin-1)")
        ->type_name("KIND");
    c->add_flag("--json", a->json, "the same as --format json");
    c->footer("Notes are what editors and games commonly write (padding bytes, no ring frame);\n"
              "they change nothing. Damage (frames cut short, chunks that do not fit) goes to\n"
              "standard error and gives exit status 1. A file name's control bytes, and bytes\n"
              "that are not UTF-8, are shown as \\u00XX: they cannot act on the terminal.");
    // The callback returns nothing, so the status of run is passed on through set_exit_status.
    c->callback([a] { set_exit_status(run(*a)); });
}
