// Files opened as streams: only regular files, refused at once otherwise
// (a FIFO without a writer must not hang the open), with the reason said.
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/builder.h"
#include "tools/core/sources.h"

namespace
{

// Puts a readable file, a folder, a FIFO and, where possible, a bound socket into a temporary
// folder and gives each path to open_stream. The file must yield a stream of its full size; the
// rest, and a name never created, must yield none and leave an exact message.
TEST(Sources, OnlyRegularFilesOpenAsStreams)
{
    fb::TempDir dir;
    dir.write("a.flc", fb::Bytes(300, 7));
    mkdir(dir.file("folder").c_str(), 0777);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0666), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    std::string sock_path = dir.file("sock");
    // Strictly smaller, since the copy below also takes the terminating zero.
    bool have_socket = sock >= 0 && sock_path.size() < sizeof sa.sun_path;
    if (have_socket) {
        memcpy(sa.sun_path, sock_path.c_str(), sock_path.size() + 1);
        have_socket = bind(sock, (sockaddr *)&sa, sizeof sa) == 0;
    }

    Address a;
    std::string why;
    a.file = dir.file("a.flc");
    std::unique_ptr<Stream> s = open_stream(a, &why);
    ASSERT_TRUE(s) << why;
    EXPECT_EQ(s->size(), 300u);
    // Larger than the 300-byte file, so the read must come back short.
    char b[400];
    EXPECT_EQ(s->read(b, sizeof b), 300);

    const struct {
        const char *name;
        const char *why;
    } refused[] = {
        {"folder", "is a folder"},
        {"fifo", "not a regular file"},
        {"sock", "not a regular file"},
        {"missing", "no such file or directory"},
    };
    for (const auto &c : refused) {
        if (std::string(c.name) == "sock" && !have_socket)
            continue;
        a.file = dir.file(c.name);
        // The FIFO and the socket expect the same words, so a message left over would pass for the
        // socket's.
        why.clear();
        EXPECT_FALSE(open_stream(a, &why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
    if (sock >= 0)
        close(sock);
}

} // namespace
