// Byte ring of the KVTP8 link.  Indices always stay below the capacity, so
// every access is inside the fixed storage.
#include "device/kvtp8/kvtp8_ring.h"

#include <algorithm>
#include <cstring>

void Kvtp8Ring::Init(uint32_t capacity)
{
    // A request of 0 becomes 1, a ring that holds nothing because one slot stays free; 300 becomes
    // 256.
    m_Capacity = std::clamp<uint32_t>(capacity, 1, kKvtp8RingCapacity);
    m_Write = 0;
    m_Read = 0;
    m_Bytes.fill(0);
}

uint32_t Kvtp8Ring::UsedCount() const
{
    // Adding the capacity first keeps the unsigned difference from wrapping: capacity 8, write 2,
    // read 6 gives (2 + 8 - 6) % 8 = 4.
    return (m_Write + m_Capacity - m_Read) % m_Capacity;
}

uint32_t Kvtp8Ring::FreeCount() const
{
    // Minus one leaves the spare slot out: the same ring gives (6 + 8 - 2 - 1) % 8 = 3, so used
    // plus free is capacity - 1.
    return (m_Read + m_Capacity - m_Write - 1) % m_Capacity;
}

bool Kvtp8Ring::HasData() const
{
    return m_Read != m_Write;
}

void Kvtp8Ring::Clear()
{
    m_Read = m_Write;
}

bool Kvtp8Ring::PutByte(uint8_t byte)
{
    const uint32_t next = (m_Write + 1) % m_Capacity;
    if (next == m_Read)
        return false;
    m_Bytes[m_Write] = byte;
    m_Write = next;
    return true;
}

uint32_t Kvtp8Ring::Write(const uint8_t* data, uint32_t count)
{
    if (data == nullptr)
        return 0;
    const uint32_t n = std::min(count, FreeCount());
    // At most two pieces: up to the end of the storage, then from its start.
    const uint32_t first = std::min(n, m_Capacity - m_Write);
    std::memcpy(&m_Bytes[m_Write], data, first);
    // Empty when nothing wraps. Capacity 8, write 6, n 4: bytes go to 6-7, then 0-1, and the write
    // index becomes 2.
    std::memcpy(&m_Bytes[0], data + first, n - first);
    m_Write = (m_Write + n) % m_Capacity;
    return n;
}

int Kvtp8Ring::PeekByte() const
{
    return HasData() ? m_Bytes[m_Read] : -1;
}

uint32_t Kvtp8Ring::Peek(uint8_t* destination, uint32_t count) const
{
    if (destination == nullptr)
        return 0;
    const uint32_t n = std::min(count, UsedCount());
    const uint32_t first = std::min(n, m_Capacity - m_Read);
    std::memcpy(destination, &m_Bytes[m_Read], first);
    std::memcpy(destination + first, &m_Bytes[0], n - first);
    return n;
}

uint32_t Kvtp8Ring::Skip(uint32_t count)
{
    const uint32_t n = std::min(count, UsedCount());
    m_Read = (m_Read + n) % m_Capacity;
    return n;
}

uint32_t Kvtp8Ring::TransferFrom(Kvtp8Ring& source, uint32_t count, bool consume)
{
    if (&source == this)
        return 0;
    const uint32_t n = std::min({count, FreeCount(), source.UsedCount()});
    uint32_t from = source.m_Read;
    // Byte by byte because the two rings may wrap at different capacities; n already fits both.
    for (uint32_t i = 0; i < n; ++i) {
        m_Bytes[m_Write] = source.m_Bytes[from];
        m_Write = (m_Write + 1) % m_Capacity;
        from = (from + 1) % source.m_Capacity;
    }
    // Without consume the source keeps the bytes for a later transfer, as the pending queue's
    // retries need.
    if (consume)
        source.m_Read = from;
    return n;
}
