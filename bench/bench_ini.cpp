// Reading INI files of many sections, many keys or many comments: the time
// per MiB, at 0.25, 0.5 and 1 MiB, stays the same when reading is linear in
// the file's size.  (The GUI reads the driver settings file, which anyone can
// plant in the shared temporary folder, at start-up.)
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "foundation/pinifile.h"
#include "tests/support/ini_shapes.h"

namespace {

// A file in a private folder, removed again when the benchmark ends.
class TempIniFile {
public:
    explicit TempIniFile(const std::string& text) {
        char folder[] = "/tmp/kvhw-bench-ini-XXXXXX";
        if (!::mkdtemp(folder)) return;
        m_Folder = folder;
        m_Path = m_Folder + "/bench.ini";
        if (std::FILE* f = std::fopen(m_Path.c_str(), "wb")) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
    }
    ~TempIniFile() {
        if (m_Path.empty()) return;
        std::remove(m_Path.c_str());
        ::rmdir(m_Folder.c_str());
    }
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Folder;
    std::string m_Path;
};

void BM_ReadIniFile(benchmark::State& state) {
    const auto shape = static_cast<IniShape>(state.range(0));
    const size_t bytes = static_cast<size_t>(state.range(1)) * 1024;
    const std::string text = MakeIniFile(shape, bytes);
    TempIniFile file(text);
    const PString path(file.Path());
    size_t sections = 0;
    for (auto _ : state) {
        PIniFile ini;
        if (!ini.Load(path, false)) {
            state.SkipWithError("cannot read the file");
            return;
        }
        sections = ini.GetSections().size();
        benchmark::DoNotOptimize(ini.GetValue("Key1", "Section1"));
    }
    const double mib = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["s_per_MiB"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * mib, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["sections"] = static_cast<double>(sections);
    state.SetLabel(std::string(IniShapeName(shape)) + ", " + std::to_string(bytes / 1024) + " KiB");
}
BENCHMARK(BM_ReadIniFile)
    ->ArgsProduct({{static_cast<int64_t>(IniShape::Sections), static_cast<int64_t>(IniShape::Keys),
                    static_cast<int64_t>(IniShape::Comments)},
                   {256, 512, 1024}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
