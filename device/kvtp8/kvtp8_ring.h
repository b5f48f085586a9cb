// Fixed-size byte ring of the KVTP8 link: the receive, transmit and
// pending-request queues are each one of these.  Nothing is allocated; the
// storage is part of the object.
//
// One slot always stays free, so equal indices mean empty and a ring of
// capacity N holds at most N - 1 bytes.  Every operation is bounded by what the
// ring holds or has room for: writes beyond the free space are dropped, reads
// beyond the used count are shortened.  Not thread-safe: the link runs on one
// thread.
#pragma once

#include <array>
#include <cstdint>

inline constexpr uint32_t kKvtp8RingCapacity = 256;

class Kvtp8Ring {
public:
    // Capacities outside 1..kKvtp8RingCapacity are clamped to that range, since
    // the storage is fixed.  Empties the ring and zeroes its bytes.
    void Init(uint32_t capacity);

    // False when the ring is full; the byte is then not stored.
    bool PutByte(uint8_t byte);
    // Stores min(count, FreeCount()) bytes and returns that number.
    uint32_t Write(const uint8_t* data, uint32_t count);
    // Forgets everything the ring holds.
    void Clear();

    uint32_t UsedCount() const;
    uint32_t FreeCount() const;
    bool HasData() const;
    uint32_t Capacity() const { return m_Capacity; }

    // The byte at the read position, or -1 when empty.
    int PeekByte() const;
    // Copies min(count, UsedCount()) bytes from the read position without
    // removing them; returns that number.
    uint32_t Peek(uint8_t* destination, uint32_t count) const;
    // Removes min(count, UsedCount()) bytes; returns that number.
    uint32_t Skip(uint32_t count);
    // Copies min(count, FreeCount(), source.UsedCount()) bytes from the
    // source's read position to this ring, removing them from the source only
    // when consume is set; returns that number.  The source must be another ring.
    uint32_t TransferFrom(Kvtp8Ring& source, uint32_t count, bool consume);

private:
    uint32_t m_Write = 0;
    uint32_t m_Read = 0;
    uint32_t m_Capacity = kKvtp8RingCapacity;
    std::array<uint8_t, kKvtp8RingCapacity> m_Bytes{};
};
