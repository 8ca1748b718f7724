// Animations the tool reads: a path, "-" for standard input, or an address
// inside a file or an archive ("game.iso!/DATA/MOVIES.DAT@0x1a2b3c",
// "game.dat@0x400"; see tools/sources.h).
#pragma once

#include <string>

#include <libflic.h>

// Opens an animation: a path, "-" for standard input (read once, kept in
// memory), or an address. An animation at an offset ends where its frame
// chain ends; one whose type word is neither FLI nor FLC is read as FLC.
// Returns a library result.
int open_decoder(const std::string &path, flic_decoder **d);
// Why open_decoder failed, in words.
std::string open_failure(const std::string &path, int result);
// Closes a decoder that open_decoder opened, and the member it reads.
void close_decoder(flic_decoder *d);
