// PIniFile: reads, edits and writes INI files (sections, key/value lines,
// comment lines) so that comments, entry order, quoting and the letter case of
// names survive a load-edit-save cycle.
//
// Section and key names compare without regard to case; the empty section
// name stands for the lines before the first section header.  Files are UTF-8
// without a byte-order mark, one entry per line.  Blank lines are not kept:
// the writer puts one before every section header but the first line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/pstring.h"

class PFile;

class PIniFile {
public:
    struct Entry {
        bool isComment = false;  // a stand-alone comment line
        bool quoted = false;     // the value was written between double quotation marks
        PString key;
        PString value;
        // From the comment character on; the whole line of a comment line.
        PString comment;
    };

    struct Section {
        PString name;
        PString comment;
        std::vector<Entry> entries;
    };

    PIniFile() = default;

    // Clear, then parse the file at path (PFileStdio, read access, existing
    // file only).  False when the file cannot be opened; the object is then
    // empty.  With escapes, backslash sequences inside quoted values are
    // decoded.
    bool Load(const PString& path, bool escapes);
    // Writes every section to path (PFileStdio, created or emptied).  On
    // success remembers the path and clears the modified mark; the first
    // failing write gives false.
    bool Save(const PString& path);

    // The same parse from bytes already in memory (path is left empty).
    void LoadFromText(std::string_view utf8, bool escapes);
    // The bytes Save writes.
    PNarrowString SaveToText() const;

    // Drops all sections, empties the path, clears the modified mark.
    void Clear();

    // False if a section of that name exists.
    bool AddSection(const PString& name, const PString& comment = PString());
    // Appends a key entry to the section, creating the section when
    // createSections allows (false otherwise).
    bool AddEntry(const PString& key, const PString& value, const PString& section = PString(),
                  const PString& comment = PString(), bool quoted = false);

    // Value of the first matching key; empty when the section or key is absent.
    PString GetValue(const PString& key, const PString& section = PString()) const;
    // The value read as a decimal number, its low 32 bits; false when the key
    // is absent.
    bool GetInt(const PString& key, int32_t* value, const PString& section = PString()) const;

    // Updates the first matching key (its key text takes the given letter
    // case, the value is replaced, the comment too when one is given) or
    // appends the key when createKeys allows.
    //
    // A value that would not read back as written without quotation marks
    // (one holding ";" or "#", or with white space at either end) is written
    // quoted, unless it holds a quotation mark itself.  False for a key or value
    // holding a line feed or carriage return, which would break the line into
    // entries of its own.
    bool SetValue(const PString& key, const PString& value, const PString& section = PString(),
                  const PString& comment = PString());
    // SetValue with the decimal text of the value's unsigned 32-bit reading,
    // so -1 is written as 4294967295.
    bool SetInt(const PString& key, int32_t value, const PString& section = PString(),
                const PString& comment = PString());
    // Removes every key entry (not comment lines) of that section with that
    // key; true if any was removed.
    bool DeleteKey(const PString& key, const PString& section = PString());

    bool IsModified() const { return m_Modified; }
    void SetCreateKeys(bool create) { m_CreateKeys = create; }
    bool GetCreateKeys() const { return m_CreateKeys; }
    void SetCreateSections(bool create) { m_CreateSections = create; }
    bool GetCreateSections() const { return m_CreateSections; }
    const PString& GetLineEnd() const { return m_LineEnd; }
    void SetLineEnd(const PString& lineEnd) { m_LineEnd = lineEnd; }
    const PString& GetPath() const { return m_Path; }
    const std::vector<Section>& GetSections() const { return m_Sections; }

    // The decimal reading of GetInt: leading spaces and characters 9 to 13
    // skipped, one sign, digits up to the first other character gathered in
    // 64 bits without overflow detection, the low 32 bits returned.
    static int32_t ParseDecimal(const PString& text);

private:
    // Names are looked up through these indexes, so that reading a file of
    // many sections or keys costs time in proportion to its size.  Their
    // keys are the case-folded names (PString::Lower, the folding that
    // EqualsNoCase compares by).
    using NameIndex = std::unordered_map<std::u16string, size_t>;

    Section* FindSection(const PString& name);
    const Section* FindSection(const PString& name) const;
    size_t FindSectionIndex(const PString& name) const;  // npos when absent
    Section* FindOrCreateSection(const PString& name);
    Section& AppendSection(const PString& name, const PString& comment);
    // Index of the first key entry of that name in section `section`; npos when absent.
    size_t FindKeyIndex(size_t section, const PString& key) const;
    void AppendEntry(Section& section, Entry entry);
    void RebuildKeyIndex(size_t section);
    size_t IndexOf(const Section& section) const { return static_cast<size_t>(&section - m_Sections.data()); }
    void ParseLine(std::string_view bytes, bool escapes, PString& currentSection);
    template <typename LineWriter>
    bool WriteAll(LineWriter&& writeLine) const;

    bool m_Modified = false;
    bool m_CreateKeys = true;
    bool m_CreateSections = true;
    PString m_LineEnd = PString(u"\n");
    PString m_Path;
    std::vector<Section> m_Sections;
    NameIndex m_SectionIndex;          // folded section name -> index in m_Sections
    std::vector<NameIndex> m_KeyIndex;  // per section: folded key -> its first key entry
};
