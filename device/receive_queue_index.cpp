// The receive queue's index (see receive_queue_index.h).
#include "device/receive_queue_index.h"

#include "wire/byte_protocol_constants.h"
#include "wire/crc16.h"

namespace {

// The consumed front is dropped from the tables once it is this large and at
// least half of them, so dropping costs linear time overall.
constexpr uint32_t kMinCompaction = 4096;

}  // namespace

void ReceiveQueueIndex::Reset() {
    m_Front = 0;
    m_Indexed = 0;
    m_Prefix.assign(1, 0);
    m_Walk.clear();
}

void ReceiveQueueIndex::Consume(uint32_t count) {
    if (count >= m_Indexed) {
        Reset();  // nothing known is left
        return;
    }
    m_Front += count;
    m_Indexed -= count;
    if (m_Front >= kMinCompaction && m_Front >= m_Indexed) {
        m_Prefix.erase(m_Prefix.begin(), m_Prefix.begin() + m_Front);
        m_Walk.erase(m_Walk.begin(), m_Walk.begin() + m_Front);
        m_Front = 0;
    }
}

void ReceiveQueueIndex::Update(const uint8_t* queue, uint32_t size) {
    if (size < m_Indexed) {
        // Bytes went without the index being told; what it knew is stale.
        Reset();
    }
    if (size == m_Indexed) return;
    m_Prefix.resize(m_Front + size + 1);
    m_Walk.resize(m_Front + size + 1, kUnknown);
    uint16_t crc = m_Prefix[m_Front + m_Indexed];
    for (uint32_t i = m_Indexed; i < size; ++i) {
        crc = UpdateCrc16(crc, queue + i, 1);
        m_Prefix[m_Front + i + 1] = crc;
    }
    m_Indexed = size;
}

uint16_t ReceiveQueueIndex::Crc(uint32_t from, uint32_t to) const {
    return static_cast<uint16_t>(m_Prefix[m_Front + to] ^ ShiftCrc16(m_Prefix[m_Front + from], to - from));
}

ReceiveQueueIndex::EscapedEnd ReceiveQueueIndex::FindEscapedEnd(const uint8_t* queue, uint32_t size,
                                                                uint32_t dataStart, uint32_t limit) {
    Update(queue, size);
    using Kind = EscapedEnd::Kind;
    EscapedEnd end;
    m_Path.clear();
    uint32_t i = dataStart;
    for (;;) {
        if (i >= limit) {
            end.kind = Kind::TooLong;
            break;
        }
        if (i >= size) {
            end.kind = Kind::Incomplete;
            break;
        }
        uint32_t& known = m_Walk[m_Front + i];
        if (known == kTerminator || known == kInvalidEscape) {
            end.kind = known == kTerminator ? Kind::Terminator : Kind::InvalidEscape;
            break;
        }
        if (known == kUnknown) {
            const uint8_t b = queue[i];
            if (b == kvbp::kEscapedDataTerminator) {
                known = kTerminator;
                end.kind = Kind::Terminator;
                break;
            }
            if (b == kvbp::kEscapePrefix) {
                if (i + 1 >= size) {
                    end.kind = Kind::Incomplete;  // the escaped byte has not come yet
                    break;
                }
                const uint8_t literal = queue[i + 1];
                if (literal != kvbp::kEscapedDataTerminator && literal != kvbp::kEscapePrefix) {
                    known = kInvalidEscape;
                    end.kind = Kind::InvalidEscape;
                    break;
                }
                known = kJumpBase + 2;
            } else {
                known = kJumpBase + 1;
            }
        }
        m_Path.push_back(i);
        i += known - kJumpBase;
    }
    end.offset = i;
    // Every position walked leads to where this walk stopped with nothing
    // in between: the next walk through any of them jumps straight there.
    for (const uint32_t from : m_Path) m_Walk[m_Front + from] = kJumpBase + (i - from);
    return end;
}
