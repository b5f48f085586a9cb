// Checks JSON with a parser that is not ours: Python's json module, reading
// the bytes as strict UTF-8.  Used to prove that --json results parse
// whatever a device or a file sent.
#pragma once

#include <stdio.h>

#include <array>
#include <cstdio>
#include <string>

#include "tests/support/scratch_dir.h"

// Parses `json` and returns str(EXPRESSION) evaluated with the parsed value
// as `v` (UTF-8), or a text starting "PARSE ERROR" when Python refuses it.
// KVHW_PYTHON3 names the interpreter.
inline std::string PythonJsonQuery(const std::string& json, const std::string& expression) {
    ScratchDir dir("kvhw-json");
    const std::string file = (dir / "result.json").string();
    if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(json.data(), 1, json.size(), f);
        std::fclose(f);
    }
    const std::string script =
        "import json,sys\n"
        "try:\n"
        "    v = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'))\n"
        "except Exception as e:\n"
        "    sys.stdout.write('PARSE ERROR: %s' % e); sys.exit(0)\n"
        "sys.stdout.buffer.write(str(" + expression + ").encode('utf-8'))\n";
    const std::string scriptFile = (dir / "query.py").string();
    if (std::FILE* f = std::fopen(scriptFile.c_str(), "wb")) {
        std::fwrite(script.data(), 1, script.size(), f);
        std::fclose(f);
    }
    const std::string command = std::string(KVHW_PYTHON3) + " '" + scriptFile + "' '" + file + "'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> chunk;
        for (size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) out.append(chunk.data(), n);
        ::pclose(pipe);
    }
    return out;
}
