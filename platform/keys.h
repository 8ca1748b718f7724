// The SDL host's key queue, bounded like the BIOS buffer: the window and the
// terminal put key words in, the key peek and take read them out.
#pragma once

#include "flic/types.h"

void key_queue_put(Ushort word);  // dropped when the queue is full
bool key_queue_empty();
Ushort key_queue_front();         // the oldest word; the queue must not be empty
Ushort key_queue_take();          // takes the oldest word; the queue must not be empty
