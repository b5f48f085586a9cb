// ISO 15765-2 frames and transfers.
#include "sim/vehicle/sim_isotp.h"

#include <algorithm>

namespace kvsim::isotp {

namespace {

// Classic CAN carries at most eight data bytes, and every frame built or checked here is measured
// against this.
constexpr size_t kCanDataMax = 8;

// Every frame starts here: with extended addressing the address byte comes first, so the PCI and
// payload shift one byte later.
std::vector<uint8_t> Begin(const FrameOptions& o)
{
    std::vector<uint8_t> f;
    f.reserve(kCanDataMax);
    if (o.extendedAddress) {
        f.push_back(*o.extendedAddress);
    }
    return f;
}

// With padding on, the frame is filled to eight bytes with padByte; without it the frame keeps its
// natural length.
void Finish(std::vector<uint8_t>& f, const FrameOptions& o)
{
    if (o.pad) {
        f.resize(kCanDataMax, o.padByte);
    }
}

// Bytes left for PCI and payload after any address byte: 8, or 7 with extended addressing.
size_t Room(const FrameOptions& o)
{
    return kCanDataMax - (o.extendedAddress ? 1 : 0);
}

}  // namespace

size_t SingleFrameCapacity(const FrameOptions& o)
{
    // One of those bytes is the PCI, so a single frame holds 7 payload bytes, or 6 with extended
    // addressing.
    return Room(o) - 1;
}

std::vector<uint8_t> SingleFrame(std::span<const uint8_t> payload, const FrameOptions& o)
{
    std::vector<uint8_t> f = Begin(o);
    // A high nibble of 0 marks a single frame and the low nibble is the length; Sender only calls
    // this after IsSingle, so the length fits the nibble.
    f.push_back(static_cast<uint8_t>(payload.size() & 0x0F));
    f.insert(f.end(), payload.begin(), payload.end());
    Finish(f, o);
    return f;
}

std::vector<uint8_t> FlowControlFrame(FlowStatus status, uint8_t blockSize, uint8_t stMin, const FrameOptions& o)
{
    std::vector<uint8_t> f = Begin(o);
    // A high nibble of 3 marks flow control, and the low nibble carries the status (0 continue, 1
    // wait, 2 overflow).
    f.push_back(static_cast<uint8_t>(0x30 | static_cast<uint8_t>(status)));
    f.push_back(blockSize);
    f.push_back(stMin);
    Finish(f, o);
    return f;
}

// Example: 0x14 gives 20000 us and 0xF3 gives 300 us; 0x80..0xF0 and 0xFA..0xFF fall through to
// 127 ms.
uint64_t StMinUs(uint8_t stMin)
{
    if (stMin <= 0x7F) {
        return stMin * 1000u;
    }
    if (stMin >= 0xF1 && stMin <= 0xF9) {
        return (stMin - 0xF0) * 100u;
    }
    return 127000u;
}

std::optional<Pci> ReadPci(std::span<const uint8_t> frame, const FrameOptions& o)
{
    size_t at = o.extendedAddress ? 1 : 0;
    if (frame.size() <= at) {
        return std::nullopt;
    }
    // A frame for another extended address is not part of this transfer.
    if (o.extendedAddress && frame[0] != *o.extendedAddress) {
        return std::nullopt;
    }
    Pci pci;
    uint8_t b = frame[at];
    switch (b >> 4) {
    case 0:
        pci.type = FrameType::kSingle;
        pci.length = b & 0x0F;
        pci.dataOffset = at + 1;
        // The length must be non-zero and no more than the bytes present; any padding after it is
        // accepted.
        if (pci.length == 0 || pci.length > frame.size() - pci.dataOffset) {
            return std::nullopt;
        }
        return pci;
    case 1:
        // A first frame always fills the whole CAN frame, because its payload runs to the end.
        if (frame.size() < at + 2 || frame.size() < kCanDataMax) {
            return std::nullopt;
        }
        pci.type = FrameType::kFirst;
        // The 12-bit length takes bits 11..8 from the PCI's low nibble and bits 7..0 from the next
        // byte, so 0x10 0x23 announces 35 bytes.
        pci.length = (static_cast<size_t>(b & 0x0F) << 8) | frame[at + 1];
        pci.dataOffset = at + 2;
        // A first frame announces more than a single frame could hold.
        if (pci.length <= Room(o) - 1) {
            return std::nullopt;
        }
        return pci;
    case 2:
        pci.type = FrameType::kConsecutive;
        // The sequence number runs 0..15; Receiver checks it against the one it expects.
        pci.sequence = b & 0x0F;
        pci.dataOffset = at + 1;
        return pci;
    case 3:
        // Status values above 2 are reserved and rejected, as is a frame too short to carry block
        // size and STmin.
        if (frame.size() < at + 3 || (b & 0x0F) > 2) {
            return std::nullopt;
        }
        pci.type = FrameType::kFlowControl;
        pci.status = static_cast<FlowStatus>(b & 0x0F);
        pci.blockSize = frame[at + 1];
        pci.stMin = frame[at + 2];
        pci.dataOffset = at + 3;
        return pci;
    default:
        return std::nullopt;
    }
}

Sender::Sender(std::vector<uint8_t> payload, FrameOptions options)
    : m_Payload(std::move(payload)), m_Options(options)
{
    // The payload is cut to 4095 bytes so the length fits the 12 bits a first frame can announce.
    if (m_Payload.size() > kMaxPayload) {
        m_Payload.resize(kMaxPayload);
    }
}

bool Sender::IsSingle() const
{
    return m_Payload.size() <= SingleFrameCapacity(m_Options);
}

// Example without extended addressing and a 20-byte payload: the first frame is 10 14 plus payload
// bytes 0..5, m_Offset becomes 6, and the sender waits for flow control.
std::vector<uint8_t> Sender::FirstFrame()
{
    m_Started = true;
    if (IsSingle()) {
        m_Offset = m_Payload.size();
        return SingleFrame(m_Payload, m_Options);
    }
    std::vector<uint8_t> f = Begin(m_Options);
    f.push_back(static_cast<uint8_t>(0x10 | (m_Payload.size() >> 8)));
    f.push_back(static_cast<uint8_t>(m_Payload.size() & 0xFF));
    // No Finish here: a segmented payload is longer than the room in this frame, so the frame is
    // always full.
    size_t n = kCanDataMax - f.size();
    f.insert(f.end(), m_Payload.begin(), m_Payload.begin() + static_cast<ptrdiff_t>(n));
    m_Offset = n;
    m_AwaitFc = true;
    return f;
}

std::optional<FlowStatus> Sender::OnFlowControl(std::span<const uint8_t> frame)
{
    std::optional<Pci> pci = ReadPci(frame, m_Options);
    // A flow control that arrives while none is awaited returns nullopt, so the owner treats it as
    // stray.
    if (!pci || pci->type != FrameType::kFlowControl || !m_AwaitFc) {
        return std::nullopt;
    }
    // Only continue clears the wait and adopts the block size and STmin. Wait leaves m_AwaitFc set
    // so another flow control is expected, and overflow is handed back for the owner to abandon
    // the transfer.
    if (pci->status == FlowStatus::kContinue) {
        m_AwaitFc = false;
        m_BlockSize = pci->blockSize;
        m_InBlock = 0;
        m_StMin = pci->stMin;
    }
    return pci->status;
}

std::vector<uint8_t> Sender::NextConsecutiveFrame()
{
    std::vector<uint8_t> f = Begin(m_Options);
    // The sequence starts at 1 after the first frame and wraps from 15 to 0.
    f.push_back(static_cast<uint8_t>(0x20 | m_Sequence));
    m_Sequence = static_cast<uint8_t>((m_Sequence + 1) & 0x0F);
    // The last frame carries only what is left: with 20 bytes, after the first frame's 6, frames
    // take 7 (to 13) and then 7 (to 20).
    size_t n = std::min(kCanDataMax - f.size(), m_Payload.size() - m_Offset);
    f.insert(f.end(), m_Payload.begin() + static_cast<ptrdiff_t>(m_Offset),
             m_Payload.begin() + static_cast<ptrdiff_t>(m_Offset + n));
    m_Offset += n;
    Finish(f, m_Options);
    // A block size of 0 means no further flow controls. Otherwise the sender stops for one after
    // every blockSize frames, but never after the final frame.
    if (!Done() && m_BlockSize != 0 && ++m_InBlock >= m_BlockSize) {
        m_AwaitFc = true;
    }
    return f;
}

Receiver::Result Receiver::OnFrame(std::span<const uint8_t> frame, uint8_t blockSize)
{
    std::optional<Pci> pci = ReadPci(frame, m_Options);
    if (!pci) {
        // An invalid frame aborts a transfer in progress; outside a transfer it is only ignored.
        return m_Active ? (m_Active = false, Result::kError) : Result::kIgnored;
    }
    switch (pci->type) {
    case FrameType::kSingle:
        // A new message replaces one in progress.
        m_Active = false;
        m_Payload.assign(frame.begin() + static_cast<ptrdiff_t>(pci->dataOffset),
                         frame.begin() + static_cast<ptrdiff_t>(pci->dataOffset + pci->length));
        return Result::kComplete;
    // A first frame restarts reassembly even during another transfer; blockSize is the value this
    // receiver's owner announces, and it is used to count blocks.
    case FrameType::kFirst:
        m_Active = true;
        m_Expected = pci->length;
        m_NextSequence = 1;
        m_BlockSize = blockSize;
        m_InBlock = 0;
        m_Payload.assign(frame.begin() + static_cast<ptrdiff_t>(pci->dataOffset), frame.end());
        return Result::kFirstFrame;
    case FrameType::kConsecutive: {
        if (!m_Active) {
            return Result::kIgnored;
        }
        if (pci->sequence != m_NextSequence) {
            m_Active = false;
            return Result::kError;
        }
        m_NextSequence = static_cast<uint8_t>((m_NextSequence + 1) & 0x0F);
        // Only the bytes still missing are taken, so padding in the last frame is not copied.
        size_t want = m_Expected - m_Payload.size();
        size_t have = frame.size() - pci->dataOffset;
        size_t n = std::min(want, have);
        m_Payload.insert(m_Payload.end(), frame.begin() + static_cast<ptrdiff_t>(pci->dataOffset),
                         frame.begin() + static_cast<ptrdiff_t>(pci->dataOffset + n));
        if (m_Payload.size() >= m_Expected) {
            m_Active = false;
            return Result::kComplete;
        }
        // A short consecutive frame in the middle of a message is malformed.
        if (frame.size() < kCanDataMax) {
            m_Active = false;
            return Result::kError;
        }
        // After blockSize consecutive frames the owner must send another flow control; the counter
        // restarts for the next block.
        if (m_BlockSize != 0 && ++m_InBlock >= m_BlockSize) {
            m_InBlock = 0;
            return Result::kBlockDone;
        }
        return Result::kInProgress;
    }
    case FrameType::kFlowControl:
        return Result::kIgnored;
    }
    return Result::kIgnored;
}

}  // namespace kvsim::isotp
