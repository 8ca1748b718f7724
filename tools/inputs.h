// Animations the tool reads: a path, or "-" for standard input.
#pragma once

#include <string>

#include <libflic.h>

// Opens an animation: a path, or "-" for standard input (read once, kept
// in memory). Returns a library result.
int open_decoder(const std::string &path, flic_decoder **d);
// Why open_decoder failed, in words.
std::string open_failure(const std::string &path, int result);
