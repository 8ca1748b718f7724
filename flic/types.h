// Basic type names shared by every module: fixed widths, whatever the host.
#pragma once

#include <stdint.h>

typedef int8_t Char;
typedef uint8_t Uchar;
typedef int16_t Short;
typedef uint16_t Ushort;
typedef int32_t Long;
typedef uint32_t Ulong;
typedef int16_t Boolean; // 0 false, 1 true
typedef int16_t ErrCode; // 0 or more is success, negative an error
typedef int16_t FileHandle;
typedef uint8_t Pixel; // a palette index

enum {
    ERR_NONE = 0,
    ERR_UNSPECIFIED = -1,
    ERR_NO_MEMORY = -2,
    ERR_NOT_FLIC = -3,
    ERR_BAD_FRAME = -4,
    ERR_FILE_OPEN = -5,
    ERR_FILE_READ = -6,
    ERR_NO_DISPLAY = -7,
    ERR_NO_KEYBOARD = -8,
    ERR_ABORTED = -9,
    ERR_KEY_CANCEL = -10,
};
