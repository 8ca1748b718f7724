// A ring of KEY_QUEUE_MAX key words.
#include "platform/keys.h"

#include "platform/platform.h"

namespace {

Ushort keys[KEY_QUEUE_MAX];
int head, count;

}  // namespace

void key_queue_put(Ushort word)
{
    if (count >= KEY_QUEUE_MAX)
        return;  // a full buffer drops the key
    keys[(head + count) % KEY_QUEUE_MAX] = word;
    count++;
}

bool key_queue_empty() { return count == 0; }

Ushort key_queue_front() { return keys[head]; }

Ushort key_queue_take()
{
    Ushort w = keys[head];
    head = (head + 1) % KEY_QUEUE_MAX;
    count--;
    return w;
}
