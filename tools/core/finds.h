// Scanning paths for animations: files, folders (recursively) and the
// members of archives and disc images, nested up to a depth; the same
// animation found in several places is one find with the other addresses
// listed. Shared by `flic scan` and `flic extract`.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/core/scanner.h"

namespace CLI
{
class App;
}

struct ScanRun {
    ScanOptions scan;
    unsigned depth = 4;   // archive levels opened
    unsigned threads = 1; // files scanned at once
};

struct ScanResult {
    std::vector<Find> finds; // one per animation, in the order of the paths
    // Per path given: the finds first found under it.
    std::vector<std::pair<std::string, size_t>> per_path;
    uint64_t files = 0, bytes = 0; // files and members read, bytes scanned
    double seconds = 0;
    int status = 0; // EXIT_BAD when a path could not be read
};

ScanResult scan_paths(const std::vector<std::string> &paths, const ScanRun &run);

// One line of text for a find, and its JSON object.
std::string find_line(const Find &f);
std::string find_json(const Find &f);

// The paths and options that scan and extract share, as given.
struct ScanArgs {
    std::vector<std::string> paths;
    std::string depth, size, threads;
    bool headerless = false;
};
void add_scan_options(CLI::App *c, ScanArgs *a);
// Reads them into *r; a usage error's status, or EXIT_OK.
int scan_settings(const ScanArgs &a, const char *command, ScanRun *r);
