// Growable arrays: PArray of integers or bytes, and PStringArray of owned
// strings with a case-insensitive find and a sort.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "foundation/pstring.h"

// Thin wrapper over std::vector whose element order is insertion order; indexing through
// operator[] is unchecked, as in std::vector.
template <typename T>
class PArray {
public:
    PArray() = default;
    PArray(const T* data, size_t count) : m_Items(data, data + count) {}
    PArray(std::initializer_list<T> items) : m_Items(items) {}

    uint32_t Count() const { return static_cast<uint32_t>(m_Items.size()); }
    bool IsEmpty() const { return m_Items.empty(); }
    T& operator[](size_t i) { return m_Items[i]; }
    const T& operator[](size_t i) const { return m_Items[i]; }
    T* Data() { return m_Items.data(); }
    const T* Data() const { return m_Items.data(); }

    void Add(const T& v) { m_Items.push_back(v); }
    void Append(const T* data, size_t count) { m_Items.insert(m_Items.end(), data, data + count); }
    void Append(const PArray& other) { m_Items.insert(m_Items.end(), other.m_Items.begin(), other.m_Items.end()); }
    // Indexes past the end append.
    void InsertAt(size_t index, const T& v) {
        // The index is clamped to the size, so InsertAt(99, v) on three items makes v the fourth.
        m_Items.insert(m_Items.begin() + static_cast<std::ptrdiff_t>(std::min(index, m_Items.size())), v);
    }
    // Out-of-range removals are clamped rather than rejected: on five items RemoveAt(3, 10)
    // removes items 3 and 4, and an index of 5 or more removes nothing.
    void RemoveAt(size_t index, size_t count = 1) {
        if (index >= m_Items.size()) return;
        count = std::min(count, m_Items.size() - index);
        m_Items.erase(m_Items.begin() + static_cast<std::ptrdiff_t>(index),
                      m_Items.begin() + static_cast<std::ptrdiff_t>(index + count));
    }
    // Growing value-initialises the new elements, so integers and bytes added this way are zero.
    void SetCount(size_t count) { m_Items.resize(count); }
    void Clear() { m_Items.clear(); }
    // Index of the first equal element, -1 when there is none.
    int Find(const T& v) const {
        auto it = std::find(m_Items.begin(), m_Items.end(), v);
        return it == m_Items.end() ? -1 : static_cast<int>(it - m_Items.begin());
    }
    bool operator==(const PArray& o) const { return m_Items == o.m_Items; }

    auto begin() { return m_Items.begin(); }
    auto end() { return m_Items.end(); }
    auto begin() const { return m_Items.begin(); }
    auto end() const { return m_Items.end(); }
    // Exposes the underlying vector; changes through it are changes to this array.
    std::vector<T>& vec() { return m_Items; }
    const std::vector<T>& vec() const { return m_Items; }

private:
    std::vector<T> m_Items;
};

using PIntArray = PArray<int32_t>;
using PUIntArray = PArray<uint32_t>;
using PShortArray = PArray<uint16_t>;
using PByteArray = PArray<uint8_t>;

// Same storage scheme as PArray but holding PString values, with lookup and ordering through
// PString's Compare and CompareNoCase.
class PStringArray {
public:
    PStringArray() = default;
    PStringArray(std::initializer_list<PString> items) : m_Items(items) {}

    uint32_t Count() const { return static_cast<uint32_t>(m_Items.size()); }
    bool IsEmpty() const { return m_Items.empty(); }
    PString& operator[](size_t i) { return m_Items[i]; }
    const PString& operator[](size_t i) const { return m_Items[i]; }

    void Add(const PString& s) { m_Items.push_back(s); }
    // Indexes past the end append, as in PArray::InsertAt.
    void InsertAt(size_t index, const PString& s) {
        m_Items.insert(m_Items.begin() + static_cast<std::ptrdiff_t>(std::min(index, m_Items.size())), s);
    }
    // Removes one string; an index past the end is ignored.
    void RemoveAt(size_t index) {
        if (index < m_Items.size()) m_Items.erase(m_Items.begin() + static_cast<std::ptrdiff_t>(index));
    }
    void Clear() { m_Items.clear(); }
    void Append(const PStringArray& other) { m_Items.insert(m_Items.end(), other.m_Items.begin(), other.m_Items.end()); }
    // Case-insensitive; -1 when absent.
    int Find(const PString& s) const {
        // Returns the first match in array order, so among duplicates differing only in case the
        // earliest wins.
        for (size_t i = 0; i < m_Items.size(); ++i)
            if (m_Items[i].CompareNoCase(s) == 0) return static_cast<int>(i);
        return -1;
    }
    void Sort(bool ascending = true, bool caseSensitive = true) {
        // The sort is stable: strings that compare equal keep their relative order in both
        // directions, because descending only flips the comparison rather than reversing the
        // result.
        std::stable_sort(m_Items.begin(), m_Items.end(), [&](const PString& a, const PString& b) {
            int c = caseSensitive ? a.Compare(b) : a.CompareNoCase(b);
            return ascending ? c < 0 : c > 0;
        });
    }
    // Equal only when both hold the same strings in the same order.
    bool operator==(const PStringArray& o) const { return m_Items == o.m_Items; }

    auto begin() { return m_Items.begin(); }
    auto end() { return m_Items.end(); }
    auto begin() const { return m_Items.begin(); }
    auto end() const { return m_Items.end(); }

private:
    std::vector<PString> m_Items;
};
