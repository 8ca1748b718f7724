/*
 * Turns a written address into a file, a chain of archive members and an offset, and opens the
 * bytes it names as a stream. Opening recurses: a member stream opens the level above, lays an
 * archive reader over it and walks the entries to the wanted name, down to a plain file
 * descriptor. Reads then pull the other way, with libarchive calling back for the bytes of the
 * level beneath. Streams count what they deliver in pos_, which seeking relies on, and a reader
 * must not outlive the stream it reads from.
 */
#include "tools/core/sources.h"

#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flic/regular_file.h"
#include "tools/core/messages.h"

// ---- addresses --------------------------------------------------------------

std::string member_name(const std::string &name)
{
    // Leading "/" and "./" go in any mix, so ".//./a/b" and "a/b" compare equal. A name starting
    // with "../" stays as it is.
    size_t i = 0;
    while (i < name.size()) {
        if (name[i] == '/')
            i++;
        else if (name.compare(i, 2, "./") == 0)
            i += 2;
        else
            break;
    }
    return name.substr(i);
}

// With members "b.zip" and "c.fli" and offset 128, this gives "a.zip!/b.zip!/c.fli@0x80". The
// slash after each "!" is dropped again by member_name when the text is parsed.
std::string address_text(const Address &a)
{
    std::string t = a.file;
    for (const std::string &m : a.members)
        t += "!/" + member_name(m);
    if (a.has_offset) {
        char b[32];
        snprintf(b, sizeof b, "@0x%llx", (unsigned long long)a.offset);
        t += b;
    }
    return t;
}

namespace
{

bool is_file(const std::string &path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "@0x1a2b3c" or "@1234" at the end of text: the offset, and text without it.
bool trailing_offset(std::string *text, uint64_t *offset)
{
    size_t at = text->rfind('@');
    if (at == std::string::npos || at + 1 == text->size())
        return false;
    std::string n = text->substr(at + 1);
    bool hex = n.size() > 2 && n[0] == '0' && (n[1] == 'x' || n[1] == 'X');
    size_t start = hex ? 2 : 0;
    // 16 hex digits fill 64 bits exactly, and the largest number of 19 decimal digits is still
    // below 2^64, so strtoull cannot overflow. Leading zeros count towards the limit.
    if (n.size() - start > (hex ? 16u : 19u))
        return false;
    for (size_t i = start; i < n.size(); i++)
        if (!(hex ? isxdigit((unsigned char)n[i]) : isdigit((unsigned char)n[i])))
            return false;
    *offset = strtoull(n.c_str() + start, nullptr, hex ? 16 : 10);
    // The text is cut only once the offset has proved valid; on failure the caller's string is
    // unchanged.
    text->resize(at);
    return true;
}

// The names of the regular files an archive holds.
bool list_members(const Address &a, std::vector<std::string> *names, std::string *why)
{
    std::unique_ptr<Stream> s = open_stream(a, why);
    if (!s)
        return false;
    // Declared after the stream so that it is destroyed first: the reader keeps a plain pointer to
    // it.
    ArchiveReader r;
    if (!r.open(s.get(), why))
        return false;
    std::string name;
    uint64_t size;
    int k;
    while ((k = r.next(&name, &size, why)) > 0)
        names->push_back(member_name(name));
    return k == 0;
}

// Splits `rest` ("A!B!C") into member names level by level, each the
// longest that the archive at that level holds.
bool resolve_members(Address *a, const std::string &rest, std::string *why)
{
    // A last name is taken without listing the archive, so a member that does not exist is noticed
    // only when the address is opened.
    if (rest.find('!') == std::string::npos) {
        a->members.push_back(member_name(rest));
        return true;
    }
    std::vector<std::string> names;
    if (!list_members(*a, &names, why))
        return false;
    // Cuts at each "!" from the right: "A!B!C" is tried whole, then as "A!B", then as "A". This
    // lets member names contain "!" themselves.
    for (size_t end = rest.size(); end != std::string::npos && end > 0;
         end = rest.rfind('!', end - 1)) {
        std::string m = member_name(rest.substr(0, end));
        for (const std::string &n : names) {
            if (n != m)
                continue;
            a->members.push_back(m);
            // The first match is final: if a deeper level fails, no shorter name is tried. As *a
            // now ends in this member, the recursive call lists the archive inside it.
            return end == rest.size() || resolve_members(a, rest.substr(end + 1), why);
        }
        if (end == 0)
            break;
    }
    *why = "no member " + member_name(rest.substr(0, rest.find('!'))) + " in " + address_text(*a);
    return false;
}

} // namespace

bool parse_address(const std::string &text, Address *a, std::string *why)
{
    *a = Address();
    // Existing paths win over the address syntax, so a file really named "a@10" or "a!b" opens as
    // itself. Folders pass here too and are refused by open_stream.
    struct stat st;
    if (stat(text.c_str(), &st) == 0) {
        a->file = text;
        return true;
    }
    std::string s = text;
    a->has_offset = trailing_offset(&s, &a->offset);
    if (a->has_offset && stat(s.c_str(), &st) == 0) {
        a->file = s;
        return true;
    }
    // The shortest prefix that is a regular file becomes the archive. For "x!y.zip!/m" where "x"
    // is no file, the loop moves on to "x!y.zip" and leaves "/m" for the members.
    for (size_t bang = s.find('!'); bang != std::string::npos; bang = s.find('!', bang + 1)) {
        std::string file = s.substr(0, bang);
        if (!is_file(file))
            continue;
        a->file = file;
        return resolve_members(a, s.substr(bang + 1), why);
    }
    *why = reason(ENOENT);
    return false;
}

// ---- streams ----------------------------------------------------------------

bool Stream::seek(uint64_t pos)
{
    // Going forward means reading and dropping bytes, and going back means starting over first.
    // The loop ends only because read() advances pos_, so each subclass that uses this seek must
    // keep that count right.
    if (pos < pos_ && !rewind()) {
        why_ = "cannot go back";
        return false;
    }
    char scratch[65536];
    while (pos_ < pos) {
        uint64_t left = pos - pos_;
        int64_t n = read(scratch, left < sizeof scratch ? (size_t)left : sizeof scratch);
        if (n < 0)
            return false;
        if (n == 0)
            return true; // at the end: reads give nothing
    }
    return true;
}

namespace
{

class FileStream : public Stream
{
  public:
    explicit FileStream(int fd, uint64_t size) : fd_(fd) { size_ = size; }
    ~FileStream() override { close(fd_); }
    int64_t read(void *buf, size_t n) override
    {
        for (;;) {
            ssize_t got = ::read(fd_, buf, n);
            if (got >= 0) {
                pos_ += (uint64_t)got;
                return got;
            }
            // A signal may interrupt the call before any byte arrives; that is retried, not
            // reported.
            if (errno != EINTR) {
                why_ = reason(errno);
                return -1;
            }
        }
    }
    bool seek(uint64_t pos) override
    {
        // lseek accepts places past the end of a file, so such a seek succeeds and the next read
        // returns 0.
        if (lseek(fd_, (off_t)pos, SEEK_SET) < 0) {
            why_ = reason(errno);
            return false;
        }
        pos_ = pos;
        return true;
    }

  private:
    int fd_;
};

// A member opened by its address: the stream of the level above, the
// archive over it, positioned at the member.
class MemberStream : public Stream
{
  public:
    explicit MemberStream(const Address &a) : address_(a) {}
    bool start(std::string *why)
    {
        // The address without its last member names the archive to search. Each level drops one
        // member, so the recursion through open_stream ends at the file. At least one member must
        // be present.
        Address up = address_;
        std::string want = member_name(up.members.back());
        up.members.pop_back();
        // The old reader goes before its parent is replaced, since it still points to that stream.
        // This matters when rewind() calls start() again.
        reader_.reset();
        parent_ = open_stream(up, why);
        if (!parent_)
            return false;
        reader_.reset(new ArchiveReader);
        if (!reader_->open(parent_.get(), why))
            return false;
        std::string name;
        uint64_t size;
        int k;
        while ((k = reader_->next(&name, &size, why)) > 0) {
            // Where an archive holds the same name twice, the first entry is the one opened.
            if (member_name(name) == want) {
                size_ = size;
                pos_ = 0;
                return true;
            }
        }
        // Only a walk that reached the end means the name is absent; after an error, *why already
        // holds the reason from next().
        if (k == 0)
            *why = "no member " + want + " in " + address_text(up);
        return false;
    }
    int64_t read(void *buf, size_t n) override
    {
        int64_t got = reader_->read(buf, n, &why_);
        if (got > 0)
            pos_ += (uint64_t)got;
        return got;
    }

  protected:
    // Going back reopens each level from the file up, and Stream::seek then reads forward to the
    // place, so backward seeks in nested archives are costly.
    bool rewind() override { return start(&why_); }

  private:
    Address address_;
    // The order of these two matters: members are destroyed in reverse, so the reader goes before
    // the stream it points to.
    std::unique_ptr<Stream> parent_;
    std::unique_ptr<ArchiveReader> reader_;
};

} // namespace

// The address's offset is not applied: the stream starts at byte 0 of the file or member, and the
// caller seeks.
std::unique_ptr<Stream> open_stream(const Address &a, std::string *why)
{
    if (a.members.empty()) {
        // A FIFO, a device or a socket is refused without blocking, as the
        // library refuses them.
        int fd = -1;
        uint64_t size = 0;
        RegularOpen r = open_regular_file(a.file.c_str(), &fd, &size);
        if (r != REGULAR_OK) {
            *why = r == REGULAR_OPEN_FAILED ? reason(errno)
                   : errno == EISDIR        ? "is a folder"
                                            : "not a regular file";
            return nullptr;
        }
        return std::unique_ptr<Stream>(new FileStream(fd, size));
    }
    std::unique_ptr<MemberStream> m(new MemberStream(a));
    if (!m->start(why))
        return nullptr;
    return std::unique_ptr<Stream>(m.release());
}

// Reads the entry at which a caller's reader stands, without owning that reader. Until again_ is
// opened, the reader must stay on this entry.
EntryStream::EntryStream(ArchiveReader *r, const Address &a, uint64_t size) : r_(r), address_(a)
{
    size_ = size;
}

int64_t EntryStream::read(void *buf, size_t n)
{
    int64_t got = again_ ? again_->read(buf, n) : r_->read(buf, n, &why_);
    if (got < 0 && again_)
        why_ = again_->why();
    if (got > 0)
        pos_ += (uint64_t)got;
    return got;
}

bool EntryStream::seek(uint64_t pos)
{
    if (pos >= pos_ && !again_)
        return Stream::seek(pos);
    // Going back opens the member a second time from its address. The caller's reader is not
    // moved, and from then on reads and seeks use the second stream.
    if (!again_) {
        again_ = open_stream(address_, &why_);
        if (!again_)
            return false;
    }
    if (!again_->seek(pos)) {
        why_ = again_->why();
        return false;
    }
    pos_ = pos;
    return true;
}

// Gives back bytes already taken from the input, then continues with the input itself. The input
// must stand just after those bytes, so that its position equals the size of head_.
ReplayStream::ReplayStream(Stream *in, std::vector<uint8_t> head) : in_(in), head_(std::move(head))
{
    size_ = in->size();
}

int64_t ReplayStream::read(void *buf, size_t n)
{
    if (pos_ < head_.size()) {
        // One read does not cross from the head into the input: with 100 bytes of head and pos_ at
        // 90, asking for 50 gives 10. A short count is therefore not the end.
        size_t k = head_.size() - (size_t)pos_;
        k = k < n ? k : n;
        memcpy(buf, head_.data() + pos_, k);
        pos_ += k;
        return (int64_t)k;
    }
    int64_t got = in_->read(buf, n);
    if (got < 0)
        why_ = in_->why();
    else
        pos_ += (uint64_t)got;
    return got;
}

bool ReplayStream::seek(uint64_t pos)
{
    // Inside the head nothing has to move, provided the input still stands where the head ends.
    if (pos < head_.size() && in_->pos() == head_.size()) {
        pos_ = pos;
        return true;
    }
    // Otherwise the input goes to the head's end at least, so that reads run on without a gap:
    // with a head of 512 bytes, seeking to 100 puts the input at 512, and seeking to 600 puts it
    // at 600.
    if (!in_->seek(pos < head_.size() ? head_.size() : pos)) {
        why_ = in_->why();
        return false;
    }
    pos_ = pos;
    return true;
}

// ---- archives -----------------------------------------------------------------

bool looks_like_archive(const uint8_t *p, size_t n)
{
    // Each test checks the length first, so a short buffer just fails the tests that lie beyond
    // it; the ISO 9660 mark needs 32774 bytes. Plain gzip, bzip2, xz and zstd data counts as an
    // archive too, matching the raw format that ArchiveReader::open enables.
    auto at = [&](size_t off, const char *magic, size_t len) {
        return n >= off + len && memcmp(p + off, magic, len) == 0;
    };
    return at(0, "PK\3\4", 4) || at(0, "PK\5\6", 4) || at(0, "7z\xBC\xAF\x27\x1C", 6) ||
           at(0, "Rar!\x1A\x07", 6) || at(0, "MSCF", 4) ||
           (n >= 7 && p[2] == '-' && p[3] == 'l' && (p[4] == 'h' || p[4] == 'z') && p[6] == '-') ||
           at(257, "ustar", 5) || at(32769, "CD001", 5) || at(0, "\x1F\x8B", 2) ||
           at(0, "BZh", 3) ||
           at(0,
              "\xFD"
              "7zXZ",
              6) ||
           at(0, "\x28\xB5\x2F\xFD", 4);
}

struct ArchiveCallbacks {
    static la_ssize_t read(struct archive *, void *user, const void **out)
    {
        ArchiveReader *r = (ArchiveReader *)user;
        // libarchive gets a pointer into the reader's own buffer, which the next call overwrites.
        // A count of 0 tells it the input has ended.
        int64_t n = r->in_->read(r->buf_.data(), r->buf_.size());
        *out = r->buf_.data();
        return n < 0 ? ARCHIVE_FATAL : (la_ssize_t)n;
    }
    static la_int64_t seek(struct archive *, void *user, la_int64_t offset, int whence)
    {
        ArchiveReader *r = (ArchiveReader *)user;
        uint64_t size = r->in_->size();
        // Seeking from the end needs a known size: with 1000 bytes and offset -22 the target is
        // 978, while an unknown size gives -1 and so fails.
        int64_t to = whence == SEEK_SET   ? offset
                     : whence == SEEK_CUR ? (int64_t)r->in_->pos() + offset
                     : size == UINT64_MAX ? -1
                                          : (int64_t)size + offset;
        if (to < 0 || !r->in_->seek((uint64_t)to))
            return ARCHIVE_FATAL;
        return to;
    }
    static la_int64_t skip(struct archive *, void *user, la_int64_t n)
    {
        ArchiveReader *r = (ArchiveReader *)user;
        uint64_t from = r->in_->pos();
        if (!r->in_->seek(from + (uint64_t)n))
            return ARCHIVE_FATAL;
        // Reports the distance really moved, because a seek that reads and drops also succeeds
        // when the input ends early: 200 bytes left of 500 asked gives 200.
        return (la_int64_t)(r->in_->pos() - from);
    }
};

ArchiveReader::~ArchiveReader()
{
    if (a_)
        archive_read_free(a_);
}

// The stream stays the caller's. Use a reader for one open only, as MemberStream does by making a
// new one: a_ is set without freeing an earlier handle.
bool ArchiveReader::open(Stream *in, std::string *why)
{
    in_ = in;
    buf_.resize(256 * 1024);
    a_ = archive_read_new();
    if (!a_) {
        *why = reason(ENOMEM);
        return false;
    }
    archive_read_support_filter_all(a_);
    archive_read_support_format_zip(a_);
    archive_read_support_format_7zip(a_);
    archive_read_support_format_lha(a_);
    archive_read_support_format_tar(a_);
    archive_read_support_format_cab(a_);
    archive_read_support_format_rar(a_);
    archive_read_support_format_rar5(a_);
    archive_read_support_format_iso9660(a_);
    // A compressed file that holds no archive is read as its one member.
    archive_read_support_format_raw(a_);
    archive_read_set_read_callback(a_, ArchiveCallbacks::read);
    archive_read_set_seek_callback(a_, ArchiveCallbacks::seek);
    archive_read_set_skip_callback(a_, ArchiveCallbacks::skip);
    // The callbacks find the reader through this pointer, so it must stay at the same address
    // while the archive is open.
    archive_read_set_callback_data(a_, this);
    if (archive_read_open1(a_) != ARCHIVE_OK) {
        *why = archive_error_string(a_) ? archive_error_string(a_) : "not an archive";
        return false;
    }
    return true;
}

// Returns 1 for a regular file, 0 at the end of the archive and -1 with *why on an error.
int ArchiveReader::next(std::string *name, uint64_t *size, std::string *why)
{
    for (;;) {
        struct archive_entry *e;
        int k = archive_read_next_header(a_, &e);
        if (k == ARCHIVE_EOF)
            return 0;
        // libarchive's codes fall as they get worse, so a mere warning passes and its entry is
        // still used.
        if (k < ARCHIVE_WARN) {
            *why = archive_error_string(a_) ? archive_error_string(a_) : "archive damaged";
            return -1;
        }
        if (archive_entry_filetype(e) != AE_IFREG)
            continue;
        // An entry may lack a name or a size; a size of UINT64_MAX means not known, as it does for
        // streams.
        const char *p = archive_entry_pathname(e);
        *name = p ? p : "data";
        *size = archive_entry_size_is_set(e) ? (uint64_t)archive_entry_size(e) : UINT64_MAX;
        return 1;
    }
}

// Reads the entry last returned by next(); 0 is the end of that entry, not of the archive.
int64_t ArchiveReader::read(void *buf, size_t n, std::string *why)
{
    la_ssize_t got = archive_read_data(a_, buf, n);
    if (got < 0) {
        *why = archive_error_string(a_) ? archive_error_string(a_) : "archive damaged";
        return -1;
    }
    return got;
}
