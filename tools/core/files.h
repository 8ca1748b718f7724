// Writing whole files and buffers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Writes all of `data` to a file descriptor; false with errno set.
bool write_all(int fd, const uint8_t *data, size_t size);
// Creates (exclusively) and writes a whole file; false with *why.
bool write_file(const std::string &path, const std::vector<uint8_t> &data, std::string *why);
