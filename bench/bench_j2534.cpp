// J2534 message throughput through the device session, printed as figures.
//
// Writes: 10 000 eight-byte CAN messages (12 bytes with the CAN id) handed
// to PassThruWriteMsgs in one call, against the same messages handed over one
// per call, in the same run.  Reported: messages per second and the number
// of PASS_THRU_WRITE_MSGS requests that went to the device.
// Reads: 10 000 received messages fetched with a capacity of 1000 per call
// against a capacity of 1.
//
// Two devices: an instant in-process responder (the host's own cost: flatten,
// framing, CRC, answer decoding) and the simulated device over TCP loopback
// (a whole round trip per request, and a CAN bus whose transmit queue fills:
// the writer goes on with what is left after ERR_BUFFER_FULL, as J2534
// applications do).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "dataports/dataport.h"
#include "wire/crc16.h"
#include "device/qrxj2534.h"
#include "sim/sim_server.h"

using namespace j2534;

namespace {

// Number of messages in every write test and read test on the instant device; as the `perCall` of
// the first write test it lets a single PassThruWriteMsgs call offer all of them.
constexpr uint32_t kMessages = 10000;
// Capacity per PassThruReadMsgs call in the batched read test: on the instant device 10 000
// pending messages at 1000 a call take 10 READ_MSGS requests, against 10 000 at capacity 1.
constexpr uint32_t kReadCapacity = 1000;
constexpr uint32_t kInstantChannel = 1;

// Only byte 7 of the data varies, holding the low 8 bits of i (i = 257 gives 0x01); the memset
// leaves every other field and the unused rest of Data at zero.
PASSTHRU_MSG CanMessage(uint32_t i) {
    PASSTHRU_MSG m;
    std::memset(&m, 0, sizeof m);
    m.ProtocolID = CAN;
    m.DataSize = 12;
    const uint8_t data[12] = {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00, static_cast<uint8_t>(i), 0, 0, 0, 0};
    std::memcpy(m.Data, data, sizeof data);
    return m;
}

// Appends v most significant byte first, so 0x01020304 becomes 01 02 03 04; the answers built
// below use this order for every 32-bit field.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// Counts the requests a session sends, by command, on the way to the real port.
class CountingPort : public PDataPort {
public:
    // Takes ownership of the inner port and forwards every call to it; only Write adds anything,
    // the request count.
    explicit CountingPort(std::unique_ptr<PDataPort> inner) : PDataPort(0), m_Inner(std::move(inner)) {}
    int GetPortType() const override { return m_Inner->GetPortType(); }
    const PChar* GetPortName() const override { return m_Inner->GetPortName(); }
    void GetIdentifier(PString& out) const override { m_Inner->GetIdentifier(out); }
    bool ReadByte(uint8_t* out, uint32_t timeoutMs) override { return m_Inner->ReadByte(out, timeoutMs); }
    bool WriteByte(uint8_t value) override { return m_Inner->WriteByte(value); }
    bool Read(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t timeoutMs) override {
        return m_Inner->Read(buffer, maxLength, received, timeoutMs);
    }
    // Reads the command from bytes 10 and 11 of each write, big-endian, the same offsets
    // InstantDevicePort::Write parses; this counts correctly only while each Write call starts at
    // the first byte of a request, and writes under 12 bytes go through uncounted.
    bool Write(const uint8_t* data, uint32_t length) override {
        if (length >= 12) Count(static_cast<uint16_t>((data[10] << 8) | data[11]));
        return m_Inner->Write(data, length);
    }
    bool Flush() override { return m_Inner->Flush(); }
    bool ClosePort() override { return m_Inner->ClosePort(); }

    // Static, so InstantDevicePort can count its requests without being wrapped; the counters are
    // shared by every session in the process and never reset, which is why WriteAll and ReadAll
    // take the difference around their loop.
    static void Count(uint16_t command) {
        if (command == kvbp::PASS_THRU_WRITE_MSGS) ++s_WriteRequests;
        if (command == kvbp::PASS_THRU_READ_MSGS) ++s_ReadRequests;
    }
    static inline uint64_t s_WriteRequests = 0;
    static inline uint64_t s_ReadRequests = 0;

private:
    std::unique_ptr<PDataPort> m_Inner;
};

// A device that answers at once from the caller's thread: writes are all
// accepted, reads get as many 12-byte CAN messages as asked for (extended
// layout), up to what is pending.
class InstantDevicePort : public PDataPort {
public:
    InstantDevicePort() : PDataPort(0) {}
    // Messages the device still has to deliver; each READ_MSGS request takes up to its capacity
    // from it, so the benchmark refills it before every read test.
    uint32_t pendingReads = 0;

    int GetPortType() const override { return PDATAPORT_TYPE_TCP; }
    const PChar* GetPortName() const override { return u"BENCH"; }
    void GetIdentifier(PString& out) const override { out = "tcp://bench:1302"; }
    // Goes through Read, so a byte comes only from answers already queued; with none queued it
    // returns false at once.
    bool ReadByte(uint8_t* out, uint32_t timeoutMs) override {
        uint32_t n = 0;
        return Read(out, 1, &n, timeoutMs) && n == 1;
    }
    bool WriteByte(uint8_t) override { return true; }
    // Hands out up to maxLength bytes from the front of the queued answers and drops them; the
    // time-out is ignored and an empty queue returns false immediately, since every answer is
    // queued synchronously inside Write before the session reads.
    bool Read(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t) override {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(maxLength, m_Out.size()));
        std::copy(m_Out.begin(), m_Out.begin() + n, buffer);
        m_Out.erase(m_Out.begin(), m_Out.begin() + n);
        *received = n;
        return n > 0;
    }
    // Treats p as one whole request: sequence at bytes 4 and 5, command at 10 and 11, the
    // command's arguments from byte 12; the answer is framed with the same sequence and command so
    // the session can pair it with its request.
    bool Write(const uint8_t* p, uint32_t length) override {
        uint16_t sequence = static_cast<uint16_t>((p[4] << 8) | p[5]);
        uint16_t command = static_cast<uint16_t>((p[10] << 8) | p[11]);
        CountingPort::Count(command);
        const uint8_t* data = p + 12;
        std::vector<uint8_t> answer;
        if (command == kvbp::PASS_THRU_WRITE_MSGS) {
            PutU32(answer, 0);
            // The four argument bytes at offset 4 of the request are copied back unchanged as the
            // written count, so whatever number was offered is reported as taken.
            answer.insert(answer.end(), data + 4, data + 8);  // all written
        } else if (command == kvbp::PASS_THRU_READ_MSGS) {
            // The capacity is the 32-bit argument at offset 4; n = min(capacity, pending), so with
            // 10 000 pending and capacity 1000 the tenth request empties the queue.
            uint32_t capacity = qrx::GetU32(data + 4);
            uint32_t n = std::min(capacity, pendingReads);
            pendingReads -= n;
            // Answer layout: a leading 0x01, then 33 bytes per message (type byte, five 32-bit
            // fields, 12 data bytes), then 0xFF, status and count; n = 1000 gives 1 + 33000 + 1 +
            // 8 = 33 010 bytes.
            answer.push_back(0x01);
            for (uint32_t i = 0; i < n; ++i) {
                // Type 2: ProtocolID, RxStatus, Timestamp, DataSize, ExtraDataIndex.
                answer.push_back(0x02);
                // i counts within one answer, so the time stamps start again at 0 in every answer.
                for (uint32_t v : {static_cast<uint32_t>(CAN), 0u, i * 250u, 12u, 12u}) PutU32(answer, v);
                const uint8_t frame[12] = {0x00, 0x00, 0x07, 0xE8, 0x06, 0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13, 0x00};
                answer.insert(answer.end(), frame, frame + 12);
            }
            answer.push_back(0xFF);
            // ERR_BUFFER_EMPTY only when nothing was returned, which ReadAll treats as an empty
            // call rather than a failure.
            PutU32(answer, n ? 0u : static_cast<uint32_t>(ERR_BUFFER_EMPTY));
            PutU32(answer, n);
        } else {
            // Any other command is answered with a bare status of 0.
            PutU32(answer, 0);
        }
        Frame(sequence, command, answer);
        (void)length;
        return true;
    }
    bool Flush() override { return true; }
    bool ClosePort() override { return true; }

private:
    // Packet: two sync bytes, then length, sequence and a zero word, bytes 0x02 0x01, the command,
    // the data and a CRC; length counts the whole packet including sync bytes and CRC, so a bare
    // 4-byte status answer gives 4 + 14 = 18.
    void Frame(uint16_t sequence, uint16_t command, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> packet = {0xA5, 0x5A};
        uint16_t length = static_cast<uint16_t>(data.size() + 14);
        for (uint16_t v : {length, sequence, static_cast<uint16_t>(0)}) {
            packet.push_back(static_cast<uint8_t>(v >> 8));
            packet.push_back(static_cast<uint8_t>(v));
        }
        packet.push_back(0x02);
        packet.push_back(0x01);
        packet.push_back(static_cast<uint8_t>(command >> 8));
        packet.push_back(static_cast<uint8_t>(command));
        packet.insert(packet.end(), data.begin(), data.end());
        // The CRC covers everything from the sync bytes to the end of the data and is appended
        // high byte first.
        uint16_t crc = CalculateCrc16(packet.data(), packet.size());
        packet.push_back(static_cast<uint8_t>(crc >> 8));
        packet.push_back(static_cast<uint8_t>(crc));
        // Appended to the queue so answers to several requests are read back in the order they
        // were made.
        m_Out.insert(m_Out.end(), packet.begin(), packet.end());
    }
    std::deque<uint8_t> m_Out;
};

// A session made J2534-open on the instant device without discovery.
class InstantSession : public QRXJ2534Class {
public:
    // Points into the port the session owns after AttachDataPort; it stays valid only as long as
    // the session and lets the benchmark set pendingReads.
    InstantDevicePort* port;
    // The session fields are set directly instead of through PassThruOpen and PassThruConnect, and
    // kInstantChannel is recorded as connected; that is the channel WriteAll and ReadAll are then
    // given.
    InstantSession() {
        auto p = std::make_unique<InstantDevicePort>();
        port = p.get();
        AttachDataPort(std::move(p));
        m_DeviceOpen = true;
        m_DeviceID = 1;
        m_ProtocolRevision = 4;
        m_ConnectedChannels.Add(kInstantChannel);
    }
};

// Measured on the steady clock, so changes to the wall clock do not affect the figures.
double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `requests` is the rise in the matching CountingPort counter during one WriteAll or ReadAll call.
struct Figures {
    uint32_t messages = 0;
    double seconds = 0;
    uint64_t requests = 0;
};

// Hands the messages over `perCall` at a time; what the device refuses with
// ERR_BUFFER_FULL is offered again.
Figures WriteAll(QRXJ2534Class& session, uint32_t channel, const std::vector<PASSTHRU_MSG>& msgs, uint32_t perCall) {
    // PassThruWriteMsgs takes in `count` the number offered and leaves in it the number taken;
    // `sent` advances by that, so after a partial take under ERR_BUFFER_FULL the next call starts
    // at the first refused message.
    Figures f;
    uint64_t before = CountingPort::s_WriteRequests;
    auto start = std::chrono::steady_clock::now();
    uint32_t sent = 0;
    uint32_t stalls = 0;
    // `stalls` is never reset, so the loop gives up after 100 000 calls in all that took nothing,
    // not only after consecutive ones.
    while (sent < msgs.size() && stalls < 100000) {
        // With perCall 10 000 the first call offers all 10 000, and after a take of 3000 the next
        // offers 7000; with perCall 1 every call offers one.
        uint32_t count = std::min<uint32_t>(perCall, static_cast<uint32_t>(msgs.size()) - sent);
        Status status = session.PassThruWriteMsgs(channel, msgs.data() + sent, &count, 0);
        if (status != STATUS_NOERROR && status != ERR_BUFFER_FULL) {
            std::printf("  write failed with status %u after %u messages\n", static_cast<unsigned>(status), sent);
            break;
        }
        if (count == 0) ++stalls;
        sent += count;
    }
    f.seconds = Seconds(start);
    f.messages = sent;
    f.requests = CountingPort::s_WriteRequests - before;
    return f;
}

// Stops once `total` messages have arrived or after 50 consecutive calls that returned none;
// ERR_BUFFER_EMPTY and ERR_TIMEOUT count as empty calls, any other error ends the loop.
Figures ReadAll(QRXJ2534Class& session, uint32_t channel, uint32_t total, uint32_t capacity) {
    Figures f;
    uint64_t before = CountingPort::s_ReadRequests;
    // One buffer of `capacity` messages is reused for every call, and `count` is set back to
    // capacity each time because the call overwrites it with the number read.
    std::vector<PASSTHRU_MSG> msgs(capacity);
    auto start = std::chrono::steady_clock::now();
    uint32_t got = 0;
    uint32_t empty = 0;
    while (got < total && empty < 50) {
        uint32_t count = capacity;
        Status status = session.PassThruReadMsgs(channel, msgs.data(), &count, 0);
        if (status != STATUS_NOERROR && status != ERR_BUFFER_EMPTY && status != ERR_TIMEOUT) {
            std::printf("  read failed with status %u after %u messages\n", static_cast<unsigned>(status), got);
            break;
        }
        empty = count ? 0 : empty + 1;
        got += count;
    }
    f.seconds = Seconds(start);
    f.messages = got;
    f.requests = CountingPort::s_ReadRequests - before;
    return f;
}

// The rate is messages divided by seconds, and 0 when no time was measured, so nothing is divided
// by zero.
void Print(const char* what, const Figures& f) {
    std::printf("  %-34s %6u messages  %9.0f messages/s  %6llu requests\n", what, f.messages,
                f.seconds > 0 ? f.messages / f.seconds : 0.0, static_cast<unsigned long long>(f.requests));
}

void InstantDevice(const std::vector<PASSTHRU_MSG>& msgs) {
    std::printf("Instant in-process device (host cost):\n");
    {
        // Each block gets its own session; the two write tests share one, and the read tests start
        // on a fresh device with nothing queued.
        InstantSession session;
        Print("PassThruWriteMsgs, all in one call", WriteAll(session, kInstantChannel, msgs, kMessages));
        Print("PassThruWriteMsgs, one per call", WriteAll(session, kInstantChannel, msgs, 1));
    }
    {
        InstantSession session;
        // Refilled before each read test, since the test before it drained the device.
        session.port->pendingReads = kMessages;
        Print("PassThruReadMsgs, capacity 1000", ReadAll(session, kInstantChannel, kMessages, kReadCapacity));
        session.port->pendingReads = kMessages;
        Print("PassThruReadMsgs, capacity 1", ReadAll(session, kInstantChannel, kMessages, 1));
    }
}

void SimulatedDevice(const std::vector<PASSTHRU_MSG>& msgs) {
    std::printf("Simulated device over TCP loopback:\n");
    kvsim::SimServerOptions options;
    options.endpoints = {kvsim::SimEndpoint::Tcp("127.0.0.71", 1302)};
    std::string error;
    auto server = kvsim::SimServer::Start(options, error);
    if (!server) {
        std::printf("  simulator did not start: %s\n", error.c_str());
        return;
    }
    QRXJ2534Class session;
    // Every data port the session creates is wrapped in a CountingPort, so requests to the
    // simulator are counted as they are for the instant device; a port CreateDataPort cannot make
    // yields null.
    session.SetDataPortFactory([](const PString& identifier) -> std::unique_ptr<PDataPort> {
        std::unique_ptr<PDataPort> port = CreateDataPort(identifier, 0);
        if (!port) return nullptr;
        return std::make_unique<CountingPort>(std::move(port));
    });
    uint32_t deviceID = 0, channel = 0;
    // If opening the device or connecting a CAN channel at 500 000 bit/s fails, no test runs.
    if (session.PassThruOpen(PString("tcp://127.0.0.71"), &deviceID, 0, 0) != STATUS_NOERROR ||
        session.PassThruConnect(deviceID, CAN, 0, 500000, &channel) != STATUS_NOERROR) {
        std::printf("  could not open a CAN channel on the simulator\n");
        return;
    }
    // The simulated bus can refuse messages with ERR_BUFFER_FULL, and WriteAll then offers the
    // rest again.
    Print("PassThruWriteMsgs, all in one call", WriteAll(session, channel, msgs, kMessages));
    Print("PassThruWriteMsgs, one per call", WriteAll(session, channel, msgs, 1));

    // Reads: the device's loopback returns every message written.
    SCONFIG loopback = {0x03, 1};  // LOOPBACK
    SCONFIG_LIST list = {1, &loopback};
    session.PassThruIoctl(channel, SET_CONFIG, &list, nullptr);
    // Clears anything already received, so each read test counts only the loop-backs of its own
    // rounds.
    session.PassThruIoctl(channel, CLEAR_RX_BUFFER, nullptr, nullptr);
    // 200 messages a round over 5 rounds, 1000 loop-backs per capacity.
    const uint32_t readBatch = 200;
    std::vector<PASSTHRU_MSG> some(msgs.begin(), msgs.begin() + readBatch);
    for (uint32_t capacity : {kReadCapacity, 1u}) {
        Figures total;
        for (uint32_t round = 0; round < 5; ++round) {
            uint32_t count = readBatch;
            // A 2000 ms time-out; afterwards `count` holds how many were taken, and ReadAll waits
            // for that many loop-backs.
            session.PassThruWriteMsgs(channel, some.data(), &count, 2000);
            Figures f = ReadAll(session, channel, count, capacity);
            total.messages += f.messages;
            total.seconds += f.seconds;
            total.requests += f.requests;
        }
        Print(capacity == 1 ? "PassThruReadMsgs, capacity 1" : "PassThruReadMsgs, capacity 1000", total);
    }
    session.PassThruClose(deviceID);
}

}  // namespace

int main() {
    std::vector<PASSTHRU_MSG> msgs;
    msgs.reserve(kMessages);
    // Built once and shared, so both devices carry the same 10 000 messages.
    for (uint32_t i = 0; i < kMessages; ++i) msgs.push_back(CanMessage(i));
    InstantDevice(msgs);
    SimulatedDevice(msgs);
    return 0;
}
