// Where an animation lies: a file, a member of an archive or disc image
// (nested to any depth), and a byte offset in it. Addresses read
// "CONTAINER!MEMBER@OFFSET" and "FILE@OFFSET"; the bytes are read in place
// through libarchive, without a temporary copy.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

struct Address {
    std::string file;                 // the file on disk
    std::vector<std::string> members; // the member at each archive level
    uint64_t offset = 0;
    bool has_offset = false;
};

// "game.iso!/DATA/MOVIES.DAT@0x1a2b3c"; the offset only when has_offset.
std::string address_text(const Address &a);

// Reads an address as a user writes it. A path that exists is taken
// literally ("intro@2x.flc", "wow!.flc"); only a trailing "@0x..." or "@N"
// and a "!" after an existing file are read as address parts. A member
// name holding '!' is found by the names the archive lists. Returns false
// with *why in words.
bool parse_address(const std::string &text, Address *a, std::string *why);

// A member's name as archives and addresses compare it: no leading "./"
// or "/".
std::string member_name(const std::string &name);

// Bytes read front to back, with seeking: forward by skipping, backward by
// opening again (members of compressed archives cannot go back).
class Stream
{
  public:
    virtual ~Stream() = default;
    // Up to n bytes; 0 at the end; -1 on an error (why() says it).
    virtual int64_t read(void *buf, size_t n) = 0;
    virtual bool seek(uint64_t pos);
    uint64_t pos() const { return pos_; }
    uint64_t size() const { return size_; } // UINT64_MAX when not known
    const std::string &why() const { return why_; }

  protected:
    uint64_t pos_ = 0, size_ = UINT64_MAX;
    std::string why_;
    // Goes back to the start, when the stream can; false otherwise.
    virtual bool rewind() { return false; }
};

// The file, or the member the address names (its offset is not applied).
std::unique_ptr<Stream> open_stream(const Address &a, std::string *why);

// Whether the first bytes of a file (up to 40 KB of them) look like an
// archive or disc image this tool reads, or a compressed file.
bool looks_like_archive(const uint8_t *p, size_t n);

// One archive read through libarchive, entry by entry.
class ArchiveReader
{
  public:
    ~ArchiveReader();
    // Starts on a stream read from its start; false when it is no archive.
    bool open(Stream *in, std::string *why);
    // The next regular file: 1 (name and size set, size UINT64_MAX when not
    // known), 0 at the end, -1 on an error.
    int next(std::string *name, uint64_t *size, std::string *why);
    // The current entry's bytes.
    int64_t read(void *buf, size_t n, std::string *why);

  private:
    struct archive *a_ = nullptr;
    Stream *in_ = nullptr;
    std::vector<uint8_t> buf_;
    friend struct ArchiveCallbacks;
};

// The current entry of a reader as a stream. Going back opens the member
// again by its address.
class EntryStream : public Stream
{
  public:
    EntryStream(ArchiveReader *r, const Address &a, uint64_t size);
    int64_t read(void *buf, size_t n) override;
    bool seek(uint64_t pos) override;

  private:
    ArchiveReader *r_;
    Address address_;
    std::unique_ptr<Stream> again_; // the member opened afresh after going back
};

// A stream whose first bytes were read already: they are given again first.
class ReplayStream : public Stream
{
  public:
    ReplayStream(Stream *in, std::vector<uint8_t> head);
    int64_t read(void *buf, size_t n) override;
    bool seek(uint64_t pos) override;

  private:
    Stream *in_;
    std::vector<uint8_t> head_;
};
