// A simulated device with the J2534 engine, driven with hand-built packets
// and a test clock.  The J2534 payloads are built and read here from the
// wire layouts, not with the simulator's codec.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "wire/j2534_constants.h"
#include "sim/j2534/sim_j2534_engine.h"
#include "sim/sim_device_core.h"
#include "tests/sim/sim_test_support.h"

namespace simvehicle {

using simtest::Bytes;
using simtest::U32;

// One decoded message of a read answer.
struct Msg {
    // Fields in the order a type 0 message carries them; ReadMsg sets extraDataIndex to dataSize
    // when the type leaves it out.
    uint32_t protocolId = 0, rxStatus = 0, txFlags = 0, timestamp = 0, dataSize = 0, extraDataIndex = 0;
    Bytes data;
};

inline void Append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// Flatten type 0: every field, u32.
inline Bytes Type0(uint32_t protocolId, uint32_t txFlags, const Bytes& data, uint32_t rxStatus = 0)
{
    // Type 0 carries all six fields, each as a U32: the timestamp is always 0, and DataSize and
    // ExtraDataIndex both equal data.size(). A 3-byte payload gives 1 + 6 * 4 = 25 header bytes,
    // then the 3 data bytes.
    Bytes b = {0x00};
    Append(b, U32(protocolId));
    Append(b, U32(rxStatus));
    Append(b, U32(txFlags));
    Append(b, U32(0));
    Append(b, U32(static_cast<uint32_t>(data.size())));
    Append(b, U32(static_cast<uint32_t>(data.size())));
    Append(b, data);
    return b;
}

// Flatten type 1: ProtocolID, TxFlags, DataSize, u32.
inline Bytes Type1(uint32_t protocolId, uint32_t txFlags, const Bytes& data)
{
    // The transmit form has no RxStatus, Timestamp or ExtraDataIndex, so the header is 1 + 3 * 4 =
    // 13 bytes.
    Bytes b = {0x01};
    Append(b, U32(protocolId));
    Append(b, U32(txFlags));
    Append(b, U32(static_cast<uint32_t>(data.size())));
    Append(b, data);
    return b;
}

// Reads one flattened message at `at` (types 0..7) by the layout table.
inline bool ReadMsg(const Bytes& b, size_t& at, Msg& m)
{
    // On success `at` ends just past the message. On failure `at` may be left partway through it,
    // and `m` holds whatever was read so far.
    if (at >= b.size()) {
        return false;
    }
    uint8_t type = b[at++];
    auto field = [&](size_t width, uint32_t& v) {
        // Each field is read most significant byte first. The width is checked against the bytes
        // left before any byte is consumed.
        if (b.size() - at < width) {
            return false;
        }
        v = 0;
        for (size_t i = 0; i < width; ++i) {
            v = (v << 8) | b[at++];
        }
        return true;
    };
    m = Msg{};
    bool haveEdi = false;
    // Type 7 has four mask bytes. Mask byte w holds fields of width w + 1, and bit f picks field f
    // in the order of `fields`. For example, first mask 0x11 gives a 1-byte ProtocolID, then a
    // 1-byte DataSize.
    if (type == 7) {
        if (b.size() - at < 4) {
            return false;
        }
        uint8_t masks[4] = {b[at], b[at + 1], b[at + 2], b[at + 3]};
        at += 4;
        uint32_t* fields[6] = {&m.protocolId, &m.rxStatus, &m.txFlags, &m.timestamp, &m.dataSize, &m.extraDataIndex};
        for (int f = 0; f < 6; ++f) {
            for (int w = 0; w < 4; ++w) {
                if (masks[w] & (1 << f)) {
                    if (!field(w + 1, *fields[f])) {
                        return false;
                    }
                }
            }
        }
        // Type 7 has its own ExtraDataIndex. If no mask bit names it, it stays 0 and is not
        // defaulted to DataSize.
        haveEdi = true;
    } else if (type <= 6) {
        // Types 0-2 use 4-byte fields, 3-4 use 1 byte and 5-6 use 2 bytes. Odd types 1, 3 and 5
        // are transmit forms (ProtocolID, TxFlags, DataSize). Even types 2, 4 and 6 are receive
        // forms (ProtocolID, RxStatus, Timestamp, DataSize, ExtraDataIndex).
        static const size_t widths[7] = {4, 4, 4, 1, 1, 2, 2};
        size_t w = widths[type];
        bool tx = type == 1 || type == 3 || type == 5;
        bool ok = field(w, m.protocolId);
        if (type == 0) {
            ok = ok && field(w, m.rxStatus) && field(w, m.txFlags) && field(w, m.timestamp);
        } else if (tx) {
            ok = ok && field(w, m.txFlags);
        } else {
            ok = ok && field(w, m.rxStatus) && field(w, m.timestamp);
        }
        ok = ok && field(w, m.dataSize);
        if (!tx) {
            ok = ok && field(w, m.extraDataIndex);
            haveEdi = true;
        }
        if (!ok) {
            return false;
        }
    } else {
        return false;
    }
    // Only the transmit forms reach this, since they carry no ExtraDataIndex.
    if (!haveEdi) {
        m.extraDataIndex = m.dataSize;
    }
    // DataSize comes from the input, so it is checked against the bytes left before the data are
    // copied.
    if (b.size() - at < m.dataSize) {
        return false;
    }
    m.data.assign(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + m.dataSize));
    at += m.dataSize;
    return true;
}

// `ok` is true only when the answer parsed completely and its count matches the number of messages
// decoded.
struct ReadResult {
    bool ok = false;
    int layout = -1;  // -1: no type byte, 0 standard, 1 extended
    uint32_t status = 0;
    uint32_t count = 0;
    std::vector<Msg> msgs;
    uint64_t delayMs = 0;
};

// A CAN id as the first four data bytes of a message.
inline Bytes Id(uint32_t id)
{
    return U32(id);
}

// Takes `a` by value, so callers get a new buffer and their own is left as it was.
inline Bytes Cat(Bytes a, const Bytes& b)
{
    Append(a, b);
    return a;
}

class SimVehicleTest : public ::testing::Test {
protected:
    struct Reply {
        simtest::Answer answer;
        uint64_t delayMs = 0;  // from request to answer
        bool ok = false;
    };

    // With standardExtensions off, only the J2534 engine is installed, through the extension
    // callback. That callback stores the engine in `engine` when the core runs it. `revision` is
    // the protocol revision sent in SYNCHRONIZE.
    void Make(const std::string& vehicle = "", uint32_t revision = 4)
    {
        kvsim::SimDeviceConfig config;
        config.vehicle = vehicle;
        config.standardExtensions = false;
        config.extensions.push_back([this](kvsim::SimDeviceCore& d) { engine = kvsim::SimJ2534Engine::Install(d); });
        Start(std::move(config), revision);
    }

    // A vehicle of the test's own making.
    void MakeWith(const kvsim::SimVehicleProfile& vehicle)
    {
        // The engine gets a pointer to this member, not to the caller's profile.
        custom = vehicle;
        kvsim::SimDeviceConfig config;
        config.standardExtensions = false;
        config.extensions.push_back(
            [this](kvsim::SimDeviceCore& d) { engine = kvsim::SimJ2534Engine::Install(d, &custom); });
        Start(std::move(config), 4);
    }

    void Start(kvsim::SimDeviceConfig config, uint32_t revision)
    {
        // Replaces any earlier core and restarts sequence numbering. The ASSERTs return from Start
        // only, so the calling test goes on after a failure here.
        core = std::make_unique<kvsim::SimDeviceCore>(std::move(config));
        seq = 0;
        Reply s = Send(simtest::SYNCHRONIZE, U32(revision), true);
        ASSERT_TRUE(s.ok);
        Reply o = Send(simtest::PASS_THRU_OPEN, {});
        ASSERT_TRUE(o.ok);
        ASSERT_EQ(simtest::Rd32(o.answer.data, 0), 0u);
        // The open answer is a status, which must be 0, followed by the device id at offset 4.
        deviceId = simtest::Rd32(o.answer.data, 4);
    }

    // Sends a command and waits (in test time) for its answer, skipping
    // response-pending packets; `now` ends at the answer's time.
    Reply Send(uint16_t command, const Bytes& data, bool outOfBand = false)
    {
        // Out-of-band commands go with sequence 0, and the others take the next number. Answers
        // are matched on the low 15 bits of their sequence.
        uint16_t s = outOfBand ? 0 : ++seq;
        core->Feed(simtest::HostPacket(s, command, data), now);
        uint64_t start = now;
        Reply r;
        kvsim::SimOutput out;
        // Takes outputs in due order and moves `now` to each one's due time, so test time jumps
        // ahead instead of waiting. The loop is capped at 1000 outputs.
        for (int guard = 0; guard < 1000 && core->HasOutput(); ++guard) {
            uint64_t due = *core->NextDueMs();
            if (!core->TakeDue(due, out)) {
                break;
            }
            now = std::max(now, out.dueMs);
            for (const simtest::Answer& a : simtest::ParseAll(out.bytes)) {
                // Response-pending packets and packets for other sequences, such as unsolicited
                // ones, are passed over.
                if (a.command == kvbp::STATUS_STILL_WORKING_RESPONSE_PENDING || (a.seq & 0x7FFF) != s) {
                    continue;
                }
                r.answer = a;
                r.ok = true;
            }
            // Stops after the batch holding the answer, so later outputs stay queued for the next
            // call.
            if (r.ok) {
                break;
            }
        }
        // After SYNCHRONIZE the numbering starts again, so the next command is sent as 1.
        if (outOfBand && command == simtest::SYNCHRONIZE) {
            seq = 0;
        }
        r.delayMs = now - start;
        return r;
    }

    // A J2534 command whose answer starts with a status; returns the data.
    Bytes Call(uint16_t command, const Bytes& data, uint64_t* delayMs = nullptr)
    {
        // Uses EXPECT, not ASSERT, so a missing answer yields empty data and the test keeps
        // running.
        Reply r = Send(command, data);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.answer.command, command);
        if (delayMs) {
            *delayMs = r.delayMs;
        }
        return r.answer.data;
    }

    uint32_t Connect(uint32_t protocolId, uint32_t flags = j2534::CAN_ID_BOTH, uint32_t baud = 500000)
    {
        // The request is device id, protocol, flags and baud. The answer is a status, then the
        // channel id, and 0 is returned if the answer is short.
        Bytes a = Call(kvbp::PASS_THRU_CONNECT, Cat(Cat(U32(deviceId), U32(protocolId)), Cat(U32(flags), U32(baud))));
        EXPECT_EQ(a.size(), 8u);
        EXPECT_EQ(simtest::Rd32(a, 0), 0u);
        return a.size() >= 8 ? simtest::Rd32(a, 4) : 0;
    }

    uint32_t Filter(uint32_t channel, uint32_t type, const Bytes& mask, const Bytes& pattern,
                    const Bytes& flowControl = {}, uint32_t* status = nullptr)
    {
        Bytes req = Cat(U32(channel), U32(type));
        Append(req, mask);
        Append(req, pattern);
        Append(req, flowControl);
        Bytes a = Call(kvbp::PASS_THRU_START_MSG_FILTER, req);
        // 0xFFFFFFFF marks an answer too short to hold a status.
        uint32_t st = a.size() >= 4 ? simtest::Rd32(a, 0) : 0xFFFFFFFF;
        if (status) {
            *status = st;
        } else {
            EXPECT_EQ(st, 0u);
        }
        return a.size() >= 8 ? simtest::Rd32(a, 4) : 0;
    }

    // The OBD flow-control filter pair of a module (ISO 15765, padded).
    uint32_t FlowControl(uint32_t channel, uint32_t response, uint32_t request, uint32_t flags = 0x40)
    {
        // The mask is an all-ones id, the pattern is the response id and the flow-control message
        // is the request id. Each is a type 0 message with ProtocolID 6 and the given TxFlags.
        return Filter(channel, j2534::FLOW_CONTROL_FILTER, Type0(6, flags, Id(0xFFFFFFFF)), Type0(6, flags, Id(response)),
                      Type0(6, flags, Id(request)));
    }

    // Writes messages (already flattened); returns status and count written.
    std::pair<uint32_t, uint32_t> Write(uint32_t channel, const std::vector<Bytes>& msgs, uint32_t timeout = 0,
                                        uint32_t flags = 0, uint64_t* delayMs = nullptr)
    {
        // The header is channel, message count, timeout and flags, followed by the flattened
        // messages back to back.
        Bytes req = Cat(Cat(U32(channel), U32(static_cast<uint32_t>(msgs.size()))), Cat(U32(timeout), U32(flags)));
        for (const Bytes& m : msgs) {
            Append(req, m);
        }
        Bytes a = Call(kvbp::PASS_THRU_WRITE_MSGS, req, delayMs);
        EXPECT_EQ(a.size(), 8u);
        if (a.size() < 8) {
            return {0xFFFFFFFF, 0};
        }
        return {simtest::Rd32(a, 0), simtest::Rd32(a, 4)};
    }

    // extraByte: the byte after the 16-byte request, -1 for none; by default
    // 01 from revision 3 on, as the host sends it.
    static constexpr int kAsHost = -2;
    ReadResult Read(uint32_t channel, uint32_t capacity, uint32_t timeout, int extraByte = kAsHost)
    {
        // This is the 16-byte request: channel, capacity, timeout and a zero word.
        Bytes req = Cat(Cat(U32(channel), U32(capacity)), Cat(U32(timeout), U32(0)));
        if (extraByte == kAsHost) {
            extraByte = core->ProtocolRevision() >= 3 ? 1 : -1;
        }
        if (extraByte >= 0) {
            req.push_back(static_cast<uint8_t>(extraByte));
        }
        ReadResult r;
        Bytes a = Call(kvbp::PASS_THRU_READ_MSGS, req, &r.delayMs);
        size_t at = 0;
        // From revision 3 on, the answer starts with a layout byte. Before that, `layout` stays -1
        // and the standard order is parsed.
        if (core->ProtocolRevision() >= 3) {
            if (a.empty()) {
                return r;
            }
            r.layout = a[at++];
        }
        if (r.layout == 1) {
            // In the extended layout the messages come first and 0xFF ends them, which ReadMsg
            // never accepts as a type. Exactly 9 bytes must then remain: the 0xFF, the status and
            // the count.
            while (at < a.size() && a[at] != 0xFF) {
                Msg m;
                if (!ReadMsg(a, at, m)) {
                    return r;
                }
                r.msgs.push_back(m);
            }
            if (a.size() - at != 9) {
                return r;
            }
            r.status = simtest::Rd32(a, at + 1);
            r.count = simtest::Rd32(a, at + 5);
        } else {
            // In the standard layout, status and count come first, then messages up to the end of
            // the answer.
            if (a.size() - at < 8) {
                return r;
            }
            r.status = simtest::Rd32(a, at);
            r.count = simtest::Rd32(a, at + 4);
            at += 8;
            while (at < a.size()) {
                Msg m;
                if (!ReadMsg(a, at, m)) {
                    return r;
                }
                r.msgs.push_back(m);
            }
        }
        r.ok = r.count == r.msgs.size();
        return r;
    }

    // Reads one message at a time until the window passes, as the OBD-II
    // dump does, keeping those with a payload (more than the id).
    std::vector<Msg> Collect(uint32_t channel, uint64_t windowMs)
    {
        std::vector<Msg> got;
        // Each read asks for one message, with the rest of the window as its timeout. `now` moves
        // forward only by the time each answer takes.
        uint64_t end = now + windowMs;
        while (now < end) {
            ReadResult r = Read(channel, 1, static_cast<uint32_t>(end - now));
            for (const Msg& m : r.msgs) {
                // More than 4 bytes means the message carries data beyond the CAN id.
                if (m.data.size() > 4) {
                    got.push_back(m);
                }
            }
        }
        return got;
    }

    Bytes Ioctl(uint32_t target, uint32_t ioctl, const Bytes& rest = {}, uint64_t* delayMs = nullptr)
    {
        // The request is the target id and the ioctl number, followed by its own arguments.
        return Call(kvbp::PASS_THRU_IOCTL, Cat(Cat(U32(target), U32(ioctl)), rest), delayMs);
    }

    std::string LastError()
    {
        Bytes a = Call(kvbp::PASS_THRU_GET_LAST_ERROR, {});
        // The message text follows the 4-byte status.
        return simtest::Text(a, 4, a.size());
    }

    kvsim::SimVehicleProfile custom;
    std::unique_ptr<kvsim::SimDeviceCore> core;
    std::shared_ptr<kvsim::SimJ2534Engine> engine;
    // Test clock in milliseconds, shared by Send and by the test's own stepping. Start does not
    // reset it.
    uint64_t now = 10000;
    uint16_t seq = 0;
    uint32_t deviceId = 0;
};

}  // namespace simvehicle
