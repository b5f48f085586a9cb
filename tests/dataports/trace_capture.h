// Test helper: installs a data-port trace sink that keeps every text, and
// removes it again when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "dataports/dataport.h"

// Only one sink is installed at a time, and the destructor removes it. The object must therefore
// outlive every port that traces into it.
class TraceCapture {
public:
    TraceCapture() { SetDataPortTraceCallback(&TraceCapture::Sink, this); }
    ~TraceCapture() { SetDataPortTraceCallback(nullptr, nullptr); }
    // Copying is disabled because the installed sink holds this object's address as its context.
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Returns a copy taken under the lock, so callers can iterate while other threads keep
    // appending.
    std::vector<std::u16string> Lines() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Lines;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Lines.clear();
    }
    // True when some text contains `part` (UTF-8).
    bool Contains(const std::string& part) {
        // part is converted from UTF-8 to UTF-16 and searched for within each line. A match that
        // spans two lines is not found.
        const std::u16string wide = PString(part).str();
        for (const auto& line : Lines())
            if (line.find(wide) != std::u16string::npos) return true;
        return false;
    }
    // The '|' separators keep the line boundaries visible in failure messages.
    std::string Joined() {
        std::string all;
        for (const auto& line : Lines()) all += PString(line).ToStdString() + "|";
        return all;
    }

private:
    // May run on other threads (see the switching test), hence the lock.
    static void Sink(void* context, const PChar* text) {
        auto* self = static_cast<TraceCapture*>(context);
        std::lock_guard<std::mutex> lock(self->m_Mutex);
        // The text is copied, so the stored line does not depend on the caller's buffer.
        self->m_Lines.emplace_back(text);
    }

    std::mutex m_Mutex;
    std::vector<std::u16string> m_Lines;
};
