// Loading and saving the simulator's persisted state.
#include "sim/sim_state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/sim_posix.h"

namespace kvsim {

namespace {

// The state file read is capped at 64 MiB.
constexpr size_t kMaxStateFileBytes = 64u << 20;

// Backslash, '=', control bytes and bytes from 0x7F up become \xHH. Each entry then fits on one
// line, and the first raw '=' separates key from value. Example: "a=b\n" becomes "a\x3Db\x0A".
std::string Escape(const std::string& s)
{
    std::string out;
    // Five bytes hold a backslash, 'x', two hex digits and the terminating NUL.
    char buf[5];
    for (unsigned char c : s) {
        if (c == '\\' || c == '=' || c < 0x20 || c >= 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reverses Escape and also accepts lowercase hex. Returns false for a backslash not followed by
// 'x' and two hex digits, such as "\x4" at the end of the string.
bool Unescape(const std::string& s, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        // Checks that s[i + 3] lies inside the string before the digits are read.
        if (i + 3 >= s.size() || s[i + 1] != 'x') {
            return false;
        }
        int hi = HexDigit(s[i + 2]), lo = HexDigit(s[i + 3]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out += static_cast<char>(hi * 16 + lo);
        i += 3;
    }
    return true;
}

}  // namespace

bool SimStateStore::Load(const std::string& path, std::string& error)
{
    // The path and values are reset even when loading then fails.
    std::lock_guard lock(m_Mutex);
    m_Path = path;
    m_Values.clear();
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        // A missing file gives an empty state with the path set, so a later Save creates the file.
        if (errno == ENOENT) {
            return true;
        }
        error = "cannot read state file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buf[4096];
    size_t n;
    // Reading stops as soon as the text passes the cap, so at most one extra buffer is held before
    // the file is rejected.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= kMaxStateFileBytes) {
        text.append(buf, n);
    }
    std::fclose(f);
    if (text.size() > kMaxStateFileBytes) {
        error = "state file " + path + " is too large";
        return false;
    }
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // Handles a last line that has no newline.
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        // Blank lines and comment lines are skipped. Save itself writes a comment header line.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        size_t eq = line.find('=');
        std::string key, value;
        // Saved keys and values have '=' escaped, so the first raw '=' is the separator. A line
        // with no '=' or a bad escape rejects the whole file.
        if (eq == std::string::npos || !Unescape(line.substr(0, eq), key) || !Unescape(line.substr(eq + 1), value)) {
            error = "bad line in state file " + path;
            return false;
        }
        // When a key appears more than once, the last line wins.
        m_Values[key] = value;
    }
    return true;
}

void SimStateStore::AddSaveHook(std::function<void(SimStateStore&)> hook)
{
    std::lock_guard lock(m_Mutex);
    m_SaveHooks.push_back(std::move(hook));
}

bool SimStateStore::Save(std::string& error)
{
    // The hooks are copied under the lock and run without it, because they call Set, which takes
    // the same mutex.
    std::vector<std::function<void(SimStateStore&)>> hooks;
    {
        std::lock_guard lock(m_Mutex);
        hooks = m_SaveHooks;
    }
    for (auto& hook : hooks) {
        hook(*this);
    }
    // The file gets the values as the hooks left them. With no path, the hooks still run and the
    // call succeeds without writing.
    std::lock_guard lock(m_Mutex);
    if (m_Path.empty()) {
        return true;
    }
    // std::map iterates in key order, so the file comes out sorted by key.
    std::string text = "# kvsim device state\n";
    for (const auto& [k, v] : m_Values) {
        text += Escape(k) + "=" + Escape(v) + "\n";
    }
    if (!SimReplaceFile(m_Path, text, error)) {
        error = "state file: " + error;
        return false;
    }
    return true;
}

std::optional<std::string> SimStateStore::Get(const std::string& key) const
{
    std::lock_guard lock(m_Mutex);
    auto it = m_Values.find(key);
    if (it == m_Values.end()) {
        return std::nullopt;
    }
    return it->second;
}

void SimStateStore::Set(const std::string& key, std::string value)
{
    std::lock_guard lock(m_Mutex);
    m_Values[key] = std::move(value);
}

bool SimStateStore::SetAndSave(const std::string& key, std::string value, std::string& error)
{
    Set(key, std::move(value));
    // With no file, only Set happens and the save hooks do not run.
    return Path().empty() || Save(error);
}

}  // namespace kvsim
