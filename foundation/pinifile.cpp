// PIniFile: parsing, editing and writing of INI files.
#include "foundation/pinifile.h"

#include <string>

#include "foundation/pfile.h"

namespace {

// Characters trimmed from whole lines, from the right of keys and of unquoted values, and from the
// left of the text after the separator.
const PString kTrimSet(u" \t\n\r");

bool IsCommentChar(PChar c) { return c == u';' || c == u'#'; }

// The writer uses this to decide whether a stored comment already carries its ';' or '#' or needs
// one added.
bool StartsWithCommentChar(const PString& text) {
    return !text.IsEmpty() && IsCommentChar(text[0]);
}

// Index of the first ';' or '#' at or after start, -1 when there is none.
int FindCommentChar(const PString& text, uint32_t start) {
    // The search ignores quotation marks, so in an unquoted value the first ';' or '#' starts the
    // comment: "k=b;c" reads as value "b" and comment ";c".
    for (uint32_t i = start; i < text.Length(); ++i) {
        if (IsCommentChar(text[i])) return static_cast<int>(i);
    }
    return -1;
}

// The character a backslash sequence stands for; 0 drops the pair.
PChar DecodeEscape(PChar c) {
    // For example, 'n' gives 10. Any letter not listed, such as 'x' or '0', gives 0, and ParseLine
    // then appends neither the backslash nor that letter.
    switch (c) {
        case u'"': case u'#': case u'\'': case u':': case u';': case u'?': case u'\\':
            return c;
        case u'a': return 7;
        case u'b': return 8;
        case u'f': return 12;
        case u'n': return 10;
        case u'r': return 13;
        case u't': return 9;
        case u'v': return 11;
        default: return 0;
    }
}

bool HasLineBreak(const PString& text) {
    return text.FindChar(u'\n') >= 0 || text.FindChar(u'\r') >= 0;
}

// Written without quotation marks, such a value would read back cut at a
// comment character or trimmed.  Quotation marks cannot help a value that
// holds one itself: the first would end it.
bool NeedsQuotes(const PString& value) {
    // An empty value needs no quotes. For example, "a;b" and " x" need them, while "a\"b;" gets
    // none because of its quotation mark.
    if (value.IsEmpty() || value.FindChar(u'"') >= 0) return false;
    if (FindCommentChar(value, 0) >= 0) return true;
    const PChar first = value[0];
    const PChar last = value[value.Length() - 1];
    return first == u' ' || first == u'\t' || last == u' ' || last == u'\t';
}

}  // namespace

namespace {
// The marker the Find*Index functions return for an absent name.
constexpr size_t kNotFound = static_cast<size_t>(-1);
// Both indexes are keyed by this lower-cased copy, so "Main" and "MAIN" find the same section or
// key.
std::u16string Folded(const PString& name) { return name.Lower().str(); }
}  // namespace

// A hash lookup on the folded name, so finding a name does not walk the sections.
size_t PIniFile::FindSectionIndex(const PString& name) const {
    const auto it = m_SectionIndex.find(Folded(name));
    return it == m_SectionIndex.end() ? kNotFound : it->second;
}

// The pointer points into m_Sections and is invalidated when AppendSection makes the vector grow.
PIniFile::Section* PIniFile::FindSection(const PString& name) {
    const size_t i = FindSectionIndex(name);
    return i == kNotFound ? nullptr : &m_Sections[i];
}

const PIniFile::Section* PIniFile::FindSection(const PString& name) const {
    const size_t i = FindSectionIndex(name);
    return i == kNotFound ? nullptr : &m_Sections[i];
}

// The new index is taken before push_back, so it equals the section's position. m_KeyIndex grows
// alongside m_Sections, so m_KeyIndex[i] always belongs to m_Sections[i]. Duplicates are not
// checked here: every caller first makes sure the name is absent.
PIniFile::Section& PIniFile::AppendSection(const PString& name, const PString& comment) {
    m_SectionIndex.emplace(Folded(name), m_Sections.size());
    m_Sections.push_back(Section{name, comment, {}});
    m_KeyIndex.emplace_back();
    return m_Sections.back();
}

// A section created here has no header comment.
PIniFile::Section* PIniFile::FindOrCreateSection(const PString& name) {
    if (Section* s = FindSection(name)) return s;
    return &AppendSection(name, PString());
}

// `section` must be a valid position in m_Sections, because m_KeyIndex is indexed without a check.
size_t PIniFile::FindKeyIndex(size_t section, const PString& key) const {
    const NameIndex& keys = m_KeyIndex[section];
    const auto it = keys.find(Folded(key));
    return it == keys.end() ? kNotFound : it->second;
}

// IndexOf works out the position from the address, so `section` must be an element of m_Sections.
// The entry's index is recorded before push_back, so it equals the entry's position. Comment lines
// are never indexed.
void PIniFile::AppendEntry(Section& section, Entry entry) {
    // Only the first entry of a name is ever looked up; later duplicates
    // from a file stay in place but out of the index.
    if (!entry.isComment) m_KeyIndex[IndexOf(section)].emplace(Folded(entry.key), section.entries.size());
    section.entries.push_back(std::move(entry));
}

// Needed after entries are erased, because erasing shifts their positions. Like AppendEntry,
// emplace keeps the first entry of each name, so the lowest position wins.
void PIniFile::RebuildKeyIndex(size_t section) {
    NameIndex& keys = m_KeyIndex[section];
    keys.clear();
    const auto& entries = m_Sections[section].entries;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].isComment) keys.emplace(Folded(entries[i].key), i);
    }
}

// The createKeys, createSections and line-end settings survive Clear.
void PIniFile::Clear() {
    m_Sections.clear();
    m_SectionIndex.clear();
    m_KeyIndex.clear();
    m_Path.Clear();
    m_Modified = false;
}

bool PIniFile::AddSection(const PString& name, const PString& comment) {
    if (FindSection(name)) return false;
    AppendSection(name, comment);
    m_Modified = true;
    return true;
}

// The key is appended even if that name already exists. GetValue still returns the earlier entry.
bool PIniFile::AddEntry(const PString& key, const PString& value, const PString& section,
                        const PString& comment, bool quoted) {
    Section* s = FindSection(section);
    if (!s) {
        if (!m_CreateSections) return false;
        // FindSection has just failed, so this call always creates the section.
        s = FindOrCreateSection(section);
    }
    Entry e;
    e.quoted = quoted;
    e.key = key;
    e.value = value;
    e.comment = comment;
    AppendEntry(*s, std::move(e));
    m_Modified = true;
    return true;
}

// An absent key and an empty value both give an empty result.
PString PIniFile::GetValue(const PString& key, const PString& section) const {
    const size_t s = FindSectionIndex(section);
    if (s == kNotFound) return PString();
    const size_t e = FindKeyIndex(s, key);
    return e == kNotFound ? PString() : m_Sections[s].entries[e].value;
}

// Worked example: " -12x" skips the space, notes the sign and gathers 12. 0 - 12 wraps to 2^64 -
// 12, whose low 32 bits 0xFFFFFFF4 come out as -12. Empty text gives 0.
int32_t PIniFile::ParseDecimal(const PString& text) {
    uint32_t i = 0;
    const uint32_t n = text.Length();
    while (i < n && (text[i] == u' ' || (text[i] >= 9 && text[i] <= 13))) ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Unsigned arithmetic wraps like the 64-bit accumulator it stands for.
    uint64_t v = 0;
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        v = v * 10 + static_cast<uint64_t>(text[i] - u'0');
    }
    if (negative) v = 0 - v;
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// A non-numeric value such as "abc" still gives true, with 0. A null `value` only tests whether
// the key is present.
bool PIniFile::GetInt(const PString& key, int32_t* value, const PString& section) const {
    const size_t s = FindSectionIndex(section);
    if (s == kNotFound) return false;
    const size_t e = FindKeyIndex(s, key);
    if (e == kNotFound) return false;
    if (value) *value = ParseDecimal(m_Sections[s].entries[e].value);
    return true;
}

bool PIniFile::SetValue(const PString& key, const PString& value, const PString& section,
                        const PString& comment) {
    // The check runs before anything changes, so a rejected call leaves the object as it was.
    if (HasLineBreak(key) || HasLineBreak(value) || HasLineBreak(comment)) return false;
    if (const size_t s = FindSectionIndex(section); s != kNotFound) {
        if (const size_t i = FindKeyIndex(s, key); i != kNotFound) {
            Entry& e = m_Sections[s].entries[i];
            e.key = key;  // the same name folded, so the index stays right
            e.value = value;
            // An empty comment keeps the old one, so SetValue cannot remove a comment.
            if (!comment.IsEmpty()) e.comment = comment;
            // Quoting is only ever turned on here. A value that was quoted stays quoted even when
            // the new one would not need it.
            if (NeedsQuotes(value)) e.quoted = true;
            m_Modified = true;
            return true;
        }
    }
    // Even with createKeys, AddEntry can still fail when the section is absent and createSections
    // is off.
    if (!m_CreateKeys) return false;
    return AddEntry(key, value, section, comment, NeedsQuotes(value));
}

bool PIniFile::SetInt(const PString& key, int32_t value, const PString& section,
                      const PString& comment) {
    // For example, -1 is written as "4294967295", which ParseDecimal reads back as -1.
    return SetValue(key, PString::Printf("%u", static_cast<uint32_t>(value)), section, comment);
}

bool PIniFile::DeleteKey(const PString& key, const PString& section) {
    const size_t s = FindSectionIndex(section);
    // Looking the key up first gives false without touching the entries or the modified mark.
    if (s == kNotFound || FindKeyIndex(s, key) == kNotFound) return false;
    // This erases every entry of the name, including later duplicates that were never in the
    // index. EqualsNoCase matches the folding used by the index.
    std::erase_if(m_Sections[s].entries, [&](const Entry& e) { return !e.isComment && e.key.EqualsNoCase(key); });
    RebuildKeyIndex(s);
    m_Modified = true;
    return true;
}

// currentSection carries the latest header name from one line to the next.
void PIniFile::ParseLine(std::string_view bytes, bool escapes, PString& currentSection) {
    // A line is text: a zero character ends it, as it would for any C reader
    // of the file (the driver's included), and so does a line end that a
    // broken UTF-8 sequence decodes to.  Keeping either would write a key
    // that reads back as something else.
    PString line = Utf8ToWide(bytes);
    // The explicit length of 3 makes the leading zero character part of the set.
    static const PString kLineEnders(u"\0\r\n", 3);
    // For example, "k=v\r\n" becomes "k=v", and text after an embedded zero character is gone.
    if (const int end = line.FindAnyOf(kLineEnders); end >= 0) line.Truncate(static_cast<uint32_t>(end));
    line.Trim(kTrimSet);
    if (line.IsEmpty()) return;

    // "[Net] ;main" gives name "Net" and comment ";main". Without ']', the rest of the line is the
    // name. Text after ']' that does not start with a comment character is dropped. The name
    // itself is not trimmed.
    if (line[0] == u'[') {
        line.RemoveLeft(1);
        const int close = line.FindChar(u']');
        PString name = close < 0 ? line : line.Left(static_cast<uint32_t>(close));
        PString rest = close < 0 ? PString() : line.Mid(static_cast<uint32_t>(close) + 1);
        rest.Trim(kTrimSet);
        const PString comment = StartsWithCommentChar(rest) ? rest : PString();
        currentSection = name;
        // A repeated header re-enters the first section of that name, so its lines are appended
        // there and its own comment is lost.
        if (!FindSection(name)) AppendSection(name, comment);
        return;
    }

    // Lines are kept whatever createSections says: dropping them on load
    // would lose them from the file at the next save.
    Section* section = FindOrCreateSection(currentSection);
    Entry e;
    if (IsCommentChar(line[0])) {
        e.isComment = true;
        // A comment line is stored whole, including its ';' or '#'.
        e.comment = line;
        AppendEntry(*section, std::move(e));
        return;
    }

    // The first '=' or ':' splits the line, so "a:b=c" has key "a" and value "b=c".
    int sep = -1;
    for (uint32_t i = 0; i < line.Length(); ++i) {
        if (line[i] == u'=' || line[i] == u':') {
            sep = static_cast<int>(i);
            break;
        }
    }
    if (sep >= 0) {
        e.key = line.Left(static_cast<uint32_t>(sep));
        e.key.TrimRight(kTrimSet);
        PString rest = line.Mid(static_cast<uint32_t>(sep) + 1);
        rest.TrimLeft(kTrimSet);
        // In a quoted value, ';' and '#' belong to the value. Without escapes, a backslash is an
        // ordinary character.
        if (rest.StartsWithChar(u'"')) {
            e.quoted = true;
            uint32_t i = 1;
            bool closed = false;
            while (i < rest.Length()) {
                const PChar c = rest[i++];
                if (c == u'"') {
                    closed = true;
                    break;
                }
                if (c == u'\\' && escapes) {
                    if (i >= rest.Length()) break;  // a backslash at the end ends the value
                    if (const PChar decoded = DecodeEscape(rest[i++])) e.value += decoded;
                    continue;
                }
                e.value += c;
            }
            // Only after a closing quotation mark is a comment looked for, starting just past that
            // mark. An unclosed value runs to the line end with no comment. Text between the
            // closing mark and the comment is dropped.
            if (closed) {
                const int c = FindCommentChar(rest, i);
                if (c >= 0) e.comment = rest.Mid(static_cast<uint32_t>(c));
            }
        } else {
            // "k = v ; c" gives value "v" and comment "; c".
            const int c = FindCommentChar(rest, 0);
            if (c >= 0) {
                e.value = rest.Left(static_cast<uint32_t>(c));
                e.value.TrimRight(kTrimSet);
                e.comment = rest.Mid(static_cast<uint32_t>(c));
            } else {
                e.value = rest;
            }
        }
    }
    AppendEntry(*section, std::move(e));
}

void PIniFile::LoadFromText(std::string_view utf8, bool escapes) {
    Clear();
    PString currentSection;
    while (!utf8.empty()) {
        const size_t lf = utf8.find('\n');
        // Each slice keeps its '\n', which ParseLine cuts off. A last line without one is taken
        // whole. Empty input leaves the object empty.
        const size_t len = lf == std::string_view::npos ? utf8.size() : lf + 1;
        ParseLine(utf8.substr(0, len), escapes, currentSection);
        utf8.remove_prefix(len);
    }
    m_Modified = false;
}

bool PIniFile::Load(const PString& path, bool escapes) {
    // Clearing first is what leaves the object empty when the open fails.
    Clear();
    PFileStdio file;
    if (file.Open(path, PFILE_ACCESS_READ | PFILE_ACCESS_TEXT, PFILE_OPEN_EXISTING) != PFILE_OK) {
        return false;
    }
    PString currentSection;
    for (;;) {
        PNarrowString line;
        // Any status other than PFILE_OK ends the reading.
        if (file.ReadLineA(line) != PFILE_OK) break;
        ParseLine(line.view(), escapes, currentSection);
    }
    m_Path = path;
    m_Modified = false;
    return true;
}

template <typename LineWriter>
bool PIniFile::WriteAll(LineWriter&& writeLine) const {
    bool wroteAny = false;
    // Each line is converted to UTF-8 on its own and handed over. The first false return stops the
    // whole write.
    auto write = [&](const PString& line) {
        wroteAny = true;
        return writeLine(WideToUtf8(line.view()));
    };
    auto writeSection = [&](const Section& s, bool header) {
        if (header) {
            // The blank line is m_LineEnd alone, and it is skipped when nothing has been written
            // yet.
            if (wroteAny && !write(m_LineEnd)) return false;
            const PString line = s.comment.IsEmpty()
                                     ? PString::Printf("[%s]%s", s.name, m_LineEnd)
                                     : PString::Printf("[%s] %s%s", s.name, s.comment, m_LineEnd);
            if (!write(line)) return false;
        }
        for (const auto& e : s.entries) {
            PString line;
            if (e.isComment) {
                // A comment without its own ';' or '#' gets ';', so "note" is written as ";note"
                // and reads back as a comment line.
                line = StartsWithCommentChar(e.comment) ? PString::Printf("%s%s", e.comment, m_LineEnd)
                                                        : PString::Printf(";%s%s", e.comment, m_LineEnd);
            } else {
                const char* q = e.quoted ? "\"" : "";
                if (e.comment.IsEmpty()) {
                    line = PString::Printf("%s=%s%s%s%s", e.key, q, e.value, q, m_LineEnd);
                } else if (StartsWithCommentChar(e.comment)) {
                    line = PString::Printf("%s=%s%s%s %s%s", e.key, q, e.value, q, e.comment, m_LineEnd);
                } else {
                    // A comment without a leading comment character gets " ;", so comment "x" is
                    // written as "k=v ;x" and reads back as ";x".
                    line = PString::Printf("%s=%s%s%s ;%s%s", e.key, q, e.value, q, e.comment, m_LineEnd);
                }
            }
            if (!write(line)) return false;
        }
        return true;
    };

    // Unnamed-section lines go first and without a header, since lines before any header read back
    // into the section named "".
    for (const auto& s : m_Sections) {
        if (s.name.IsEmpty() && !writeSection(s, false)) return false;
    }
    for (const auto& s : m_Sections) {
        if (!s.name.IsEmpty() && !writeSection(s, true)) return false;
    }
    return true;
}

// The collecting writer never fails, so the text always holds every line.
PNarrowString PIniFile::SaveToText() const {
    PNarrowString text;
    WriteAll([&](const PNarrowString& line) {
        text += line;
        return true;
    });
    return text;
}

bool PIniFile::Save(const PString& path) {
    PFileStdio file;
    // PFILE_CREATE_ALWAYS empties an existing file before the first line is written.
    if (file.Open(path, PFILE_ACCESS_WRITE | PFILE_ACCESS_TEXT, PFILE_CREATE_ALWAYS) != PFILE_OK) {
        return false;
    }
    const bool ok = WriteAll([&](const PNarrowString& line) {
        uint32_t written = 0;
        // A short write counts as a failure.
        return file.Write(line.c_str(), line.Length(), &written) == PFILE_OK && written == line.Length();
    });
    // The file is closed whether or not the writes worked. On failure the path and the modified
    // mark stay as they were.
    if (file.Close() != PFILE_OK || !ok) return false;
    m_Path = path;
    m_Modified = false;
    return true;
}
