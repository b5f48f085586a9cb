// A J2534-open session on a scripted data port: the J2534 calls run against
// exact request and answer bytes without discovery or PASS_THRU_OPEN.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../device/scripted_port.h"
#include "device/j2534_messages.h"
#include "device/qrxj2534.h"

inline constexpr uint32_t kTestDeviceID = 0xCAFE0001;
inline constexpr uint32_t kTestChannelID = 0x0000A001;

// A request as the host sends it: host to device, sequence number given.
inline Bytes HostPacket(uint16_t sequence, uint16_t command, const Bytes& data) {
    return MakePacket(sequence, command, data, kvbp::kDeviceAddress, kvbp::kHostAddress);
}

inline Bytes U8s(std::initializer_list<uint8_t> b) { return Bytes(b); }

inline PASSTHRU_MSG MakeMsg(uint32_t protocol, const Bytes& data, uint32_t txFlags = 0) {
    PASSTHRU_MSG m;
    std::memset(&m, 0, sizeof m);
    m.ProtocolID = protocol;
    m.TxFlags = txFlags;
    m.DataSize = static_cast<uint32_t>(data.size());
    if (!data.empty()) std::memcpy(m.Data, data.data(), data.size());
    return m;
}

inline Bytes MsgData(const PASSTHRU_MSG& m) { return Bytes(m.Data, m.Data + std::min(m.DataSize, PASSTHRU_MSG_DATA_SIZE)); }

class J2534TestSession : public QRXJ2534Class {
public:
    using QRXJ2534Class::FailJ2534Call;
    using QRXJ2534Class::m_ConnectedChannels;
    using QRXJ2534Class::m_ProtocolRevision;
    using QRXJ2534Class::PassThruWriteMsgs_Worker;
    using QRXJ2534Class::ProcessReadMsgsAnswer;
    LogCollector log;
    ScriptedPort* port = nullptr;

    explicit J2534TestSession(uint32_t traceFlags = 0) { SetLogCallback(&LogCollector::Sink, &log, traceFlags); }

    // J2534-open at `revision`, with one connected channel.
    ScriptedPort* Open(uint32_t revision = 1) {
        auto p = std::make_unique<ScriptedPort>();
        port = p.get();
        AttachDataPort(std::move(p));
        m_DeviceOpen = true;
        m_DeviceID = kTestDeviceID;
        m_ProtocolRevision = revision;
        m_ConnectedChannels.Add(kTestChannelID);
        return port;
    }
    // Next sequence number the session will use.
    uint16_t Seq() const { return GetSequenceCounter(); }
    // Expects `request` data for `command` and answers with `reply` data.
    void Expect(uint16_t command, const Bytes& request, const Bytes& reply) {
        uint16_t seq = static_cast<uint16_t>(GetSequenceCounter() + port->chat.size());
        port->chat.push_back({HostPacket(seq, command, request), MakePacket(seq, command, reply)});
    }
    // Requests written so far, as (command, data).
    std::vector<RequestView> Requests() const {
        std::vector<RequestView> out;
        for (const Bytes& b : port->written) out.push_back(ParseRequest(b.data(), static_cast<uint32_t>(b.size())));
        return out;
    }
};
