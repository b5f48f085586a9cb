// Runs the kvhw command line in process, with standard input, output and
// error in temporary files, and gives back its exit status and what it wrote.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"

struct KvhwRun {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string ReadWholeStream(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
    return text;
}

// args without the program name; input is what standard input holds.
inline KvhwRun RunKvhw(const std::vector<std::string>& args, std::string_view input = {}) {
    std::vector<const char*> argv{"kvhw"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::FILE* in = std::tmpfile();
    KvhwRun run;
    if (out && err && in) {
        std::fwrite(input.data(), 1, input.size(), in);
        std::rewind(in);
        run.status = KvhwMain(static_cast<int>(argv.size()), argv.data(), out, err, in);
        run.out = ReadWholeStream(out);
        run.err = ReadWholeStream(err);
    } else {
        run.err = "cannot make the temporary files for kvhw's streams";
    }
    for (std::FILE* f : {out, err, in})
        if (f) std::fclose(f);
    return run;
}
