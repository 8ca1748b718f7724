// The export's formats as the build writes them into the shell
// completions and the manual: a CMake script of variables, written to the
// file named by the one argument and read by cmake/fill_formats.cmake.
// Not installed.
#include <stdio.h>

#include <string>
#include <vector>

#include "tools/core/formats.h"

namespace
{

FILE *out;

void set(const char *name, const std::string &value)
{
    fprintf(out, "set(%s \"%s\")\n", name, value.c_str());
}

// Words joined: each as `mark` and `sep`, the last after `last`.
std::string joined(const std::vector<std::string> &words, const char *mark, const char *sep,
                   const char *last)
{
    std::string s;
    for (size_t i = 0; i < words.size(); i++)
        s += (i == 0 ? "" : i + 1 == words.size() ? last : sep) + (mark + words[i] + mark);
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 || !(out = fopen(argv[1], "w"))) {
        fprintf(stderr, "usage: flic_format_lists OUT\n");
        return 2;
    }
    std::vector<std::string> names, extensions, files;
    for (const FormatEntry &f : export_formats()) {
        names.push_back(f.name);
        for (const std::string &e : f.extensions)
            extensions.push_back(e.substr(1));
        if (!f.pictures)
            files.push_back(f.extensions[0]);
    }
    set("FLIC_EXPORT_KINDS", joined(names, "", " ", " "));
    set("FLIC_EXPORT_EXTENSIONS", joined(extensions, "", " ", " "));
    set("FLIC_EXPORT_EXTENSIONS_BAR", joined(extensions, "", "|", "|"));
    set("FLIC_MANUAL_KINDS", joined(names, "*", ", ", " or "));
    set("FLIC_MANUAL_FILES", joined(files, "*", ", ", " or "));
    return fclose(out) == 0 ? 0 : 1;
}
