// SEND_PERIPHERAL_COMMAND for the Bluetooth peripheral.
#include "sim/peripherals/sim_bt_peripheral.h"

#include <algorithm>

#include "wire/byte_protocol_constants.h"
#include "wire/peripheral_constants.h"

namespace kvsim {

namespace {

using namespace kvperiph;

// The line's clock is in nanoseconds while requests carry milliseconds.
constexpr uint64_t kNsPerMs = 1'000'000;
// Longest a read waits for bytes, whatever the host asks: the answer is
// paced by response-pending packets meanwhile.
constexpr uint32_t kMaxReadWaitMs = 60000;

uint64_t ToNs(uint64_t ms)
{
    return ms * kNsPerMs;
}

}  // namespace

// The handler captures the shared pointer, so the registry keeps the peripheral alive; the
// returned pointer refers to that same instance.
std::shared_ptr<SimBtPeripheral> SimBtPeripheral::Install(SimDeviceCore& device)
{
    auto peripheral = std::make_shared<SimBtPeripheral>(device);
    device.Commands().Register(kvbp::SEND_PERIPHERAL_COMMAND,
                               {[peripheral](SimDeviceCore&, const SimRequest& request) {
                                    return peripheral->Handle(request);
                                },
                                false});
    return peripheral;
}

// The line is built from the device's configuration.
SimBtPeripheral::SimBtPeripheral(SimDeviceCore& device) : m_Device(device), m_Line(device.Config()) {}

// Replaces any pending limits; each later DirectWrite consumes one. With {3, 0}, the next write
// offers at most 3 bytes, the one after 0, and later ones are unlimited.
void SimBtPeripheral::LimitNextWrites(std::vector<uint32_t> counts)
{
    m_WriteLimits.assign(counts.begin(), counts.end());
}

// The answer is the 32-bit status followed by any output bytes.
SimReply SimBtPeripheral::Status(uint32_t status, std::vector<uint8_t> output)
{
    std::vector<uint8_t> data;
    PutU32(data, status);
    data.insert(data.end(), output.begin(), output.end());
    return SimReply::Answer(std::move(data));
}

SimReply SimBtPeripheral::Handle(const SimRequest& request)
{
    const std::vector<uint8_t>& in = request.packet.data;
    // A request too short for the header gets a protocol error and is not counted.
    if (in.size() < kRequestHeaderSize) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    // Counts every request with a full header, including those for an unknown peripheral or
    // command.
    ++m_Commands;
    const uint32_t peripheral = GetU32(in.data());
    const uint32_t command = GetU32(in.data() + 4);
    const uint8_t* data = in.data() + kRequestHeaderSize;
    const size_t size = in.size() - kRequestHeaderSize;
    // A wrong peripheral is answered with a status code, not a protocol error.
    if (peripheral != kBluetoothPeripheralId) {
        m_Device.Log("peripheral " + std::to_string(peripheral) + " does not exist");
        return Status(kStatusNoSuchPeripheral);
    }
    const uint64_t nowNs = ToNs(request.nowMs);
    switch (command) {
    case kSetBtTaskState: return SetBtTaskState(data, size);
    case kDirectWriteTxData: return DirectWrite(data, size, nowNs);
    case kDirectReadRxDataBuffer: return DirectRead(data, size, nowNs);
    case kFlushRxDataBuffers: return Flush(nowNs);
    default:
        m_Device.Log("Bluetooth peripheral: unknown command " + std::to_string(command));
        return Status(kStatusUnknownCommand);
    }
}

SimReply SimBtPeripheral::SetBtTaskState(const uint8_t* data, size_t size)
{
    // Under 4 bytes is a protocol error; extra bytes are ignored.
    if (size < 4) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    const uint32_t state = GetU32(data);
    // Any other value is refused, and the task state keeps its old value.
    if (state != kBtTaskRun && state != kBtTaskSuspend) {
        return Status(kStatusBadCommandData);
    }
    m_BtTaskState = state;
    m_Device.Log(state == kBtTaskRun ? "Bluetooth task running" : "Bluetooth task suspended");
    return Status(kStatusOk);
}

SimReply SimBtPeripheral::DirectWrite(const uint8_t* data, size_t size, uint64_t nowNs)
{
    if (size < 4) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    // The bytes follow the Timeout; the line takes what its buffer has room for.
    size_t count = size - 4;
    // The limit only lowers what is offered; the line itself may accept fewer bytes still.
    if (!m_WriteLimits.empty()) {
        count = std::min<size_t>(count, m_WriteLimits.front());
        m_WriteLimits.pop_front();
    }
    // The answer reports how many bytes the line accepted, not how many were sent.
    const size_t written = m_Line.Write(std::span<const uint8_t>(data + 4, count), nowNs);
    std::vector<uint8_t> output;
    PutU32(output, static_cast<uint32_t>(written));
    return Status(kStatusOk, std::move(output));
}

SimReply SimBtPeripheral::DirectRead(const uint8_t* data, size_t size, uint64_t nowNs)
{
    if (size < 8) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    const uint32_t wanted = GetU32(data);
    const uint32_t timeoutMs = GetU32(data + 4);
    uint32_t workMs = 0;
    uint64_t readAtNs = nowNs;
    // Bytes not there yet but due within the peripheral's time-out: answer
    // when they have come.
    if (wanted > 0 && timeoutMs > 0 && m_Line.Available(nowNs) == 0) {
        const uint32_t waitMs = std::min(timeoutMs, kMaxReadWaitMs);
        const uint64_t limit = nowNs + ToNs(waitMs);
        // A result of 0 means nothing arrived by the limit.
        if (const uint64_t at = m_Line.WaitForData(nowNs, limit); at != 0) {
            readAtNs = at;
            // The wait is rounded up to whole milliseconds: 1.2 ms is 1 200 000 ns, and (1 200 000
            // + 999 999) / 1 000 000 gives 2.
            workMs = static_cast<uint32_t>((at - nowNs + kNsPerMs - 1) / kNsPerMs);
        } else {
            // With no data, the read happens at the limit and the reply reports the whole capped
            // wait.
            readAtNs = limit;
            workMs = waitMs;
        }
    }
    // What is wanted is capped at the receive buffer's size, and the vector is then cut to what
    // Read returned.
    const size_t room = std::min<size_t>(wanted, SimModuleLine::kReceiveBufferBytes);
    std::vector<uint8_t> bytes(room);
    bytes.resize(m_Line.Read(bytes.data(), room, readAtNs));
    std::vector<uint8_t> output;
    PutU32(output, static_cast<uint32_t>(bytes.size()));
    output.insert(output.end(), bytes.begin(), bytes.end());
    SimReply reply = Status(kStatusOk, std::move(output));
    reply.workMs = workMs;
    return reply;
}

// Answers with the 32-bit count that FlushReceived returns at the request time.
SimReply SimBtPeripheral::Flush(uint64_t nowNs)
{
    std::vector<uint8_t> output;
    PutU32(output, static_cast<uint32_t>(m_Line.FlushReceived(nowNs)));
    return Status(kStatusOk, std::move(output));
}

// The Bluetooth peripheral is installed first, then calibration; the returned pointer is dropped,
// because the registered handler keeps the peripheral alive.
void InstallSimPeripherals(SimDeviceCore& device)
{
    SimBtPeripheral::Install(device);
    InstallSimCalibration(device);
}

}  // namespace kvsim
