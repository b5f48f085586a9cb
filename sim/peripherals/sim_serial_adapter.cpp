// The KV30x adapters' text commands, their models, and an adapter on a pty.
#include "sim/peripherals/sim_serial_adapter.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "sim/sim_model.h"
#include "sim/sim_pty_link.h"
#include "wire/peripheral_constants.h"

namespace kvsim {

namespace {

using namespace kvperiph;

std::vector<SimAdapterModel> BuildAdapterModels()
{
    // There is a single model, and FindSimAdapterModel searches this list by name.
    return {
        {"kv302-bt", "KV302 Bluetooth adapter, firmware 2.14 (sim)", "KV302 serial adapter with its KVTP8 Bluetooth module"},
    };
}

int HexDigit(char c)
{
    // Gives the value of one hexadecimal digit in either case, or -1 for any other character.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string HexPairs(const uint8_t* bytes, size_t count)
{
    // Produces space-separated upper-case pairs: bytes 0x55 and 0x0A give "55 0A". The four-char
    // buffer holds a space, two digits and the terminator.
    std::string text;
    char pair[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", bytes[i]);
        text += pair;
    }
    return text;
}

const std::string kError = "ERROR";

std::string Receive(SimSerialAdapter& adapter, std::string_view argument, uint64_t nowNs)
{
    // Takes no argument. Reads up to kvpio::kMaxReceiveBytes arrived bytes and answers
    // kBufferEmpty when none arrived.
    if (!argument.empty()) {
        return kError;
    }
    uint8_t bytes[kvpio::kMaxReceiveBytes];
    const size_t n = adapter.Line().Read(bytes, sizeof bytes, nowNs);
    return n == 0 ? std::string(kvpio::kBufferEmpty) : HexPairs(bytes, n);
}

std::string Transmit(SimSerialAdapter& adapter, std::string_view argument, uint64_t nowNs)
{
    // Needs an even, non-zero count of hex digits standing for at most kMaxTransmitBytes bytes;
    // "55ab" gives 0x55 0xAB. A bad digit anywhere rejects the whole command before anything is
    // written.
    if (argument.empty() || argument.size() % 2 != 0 || argument.size() / 2 > kvpio::kMaxTransmitBytes) {
        return kError;
    }
    uint8_t bytes[kvpio::kMaxTransmitBytes];
    const size_t n = argument.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        const int hi = HexDigit(argument[2 * i]), lo = HexDigit(argument[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return kError;
        }
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    // When the transmit buffer takes only some of the bytes the answer is OVERFLOW, yet the bytes
    // it did take stay queued for the module.
    return adapter.Line().Write(std::span<const uint8_t>(bytes, n), nowNs) == n ? std::string(kvpio::kOk)
                                                                                 : std::string("OVERFLOW");
}

// "10=1" suspends the Bluetooth task, "10=0" resumes it.
std::string Configure(SimSerialAdapter& adapter, std::string_view argument, uint64_t)
{
    if (argument == "10=1") {
        adapter.SetBtTaskSuspended(true);
    } else if (argument == "10=0") {
        adapter.SetBtTaskSuspended(false);
    } else {
        return kError;
    }
    return std::string(kvpio::kOk);
}

std::string_view WithoutEnd(std::string_view command)
{
    // Strips one trailing command-end character, which turns the kvpio command texts into handler
    // names.
    if (!command.empty() && command.back() == kvpio::kCommandEnd) {
        command.remove_suffix(1);
    }
    return command;
}

uint64_t SteadyNowNs()
{
    using namespace std::chrono;
    // Monotonic nanoseconds for the line model, so changes to the wall clock cannot move its time
    // back.
    return static_cast<uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

const std::vector<SimAdapterModel>& SimAdapterModels()
{
    // Built once, on first use.
    static const std::vector<SimAdapterModel> models = BuildAdapterModels();
    return models;
}

const SimAdapterModel* FindSimAdapterModel(const std::string& name)
{
    return FindSimModelNamed(SimAdapterModels(), name);
}

// m_Line is built from the device configuration, so each adapter has a module of its own.
SimSerialAdapter::SimSerialAdapter(const SimAdapterModel& model, const SimDeviceConfig& config, OutputFn output)
    : m_Model(model), m_Output(std::move(output)), m_Log(config.log), m_Line(config)
{
    InstallStandardCommands();
}

void SimSerialAdapter::InstallStandardCommands()
{
    AddCommand(std::string(WithoutEnd(kvpio::kIdentify)),
               [](SimSerialAdapter& a, std::string_view argument, uint64_t) {
                   return argument.empty() ? a.Model().identity : kError;
               });
    AddCommand(std::string(WithoutEnd(kvpio::kReceive)), Receive);
    AddCommand(std::string(kvpio::kTransmitPrefix), Transmit);
    // "KVPIOCFG[p:1]" is the common start of both configuration texts.
    const std::string_view suspend = WithoutEnd(kvpio::kSuspendBtTask);
    AddCommand(std::string(suspend.substr(0, suspend.find(']') + 1)), Configure);
}

void SimSerialAdapter::AddCommand(std::string name, CommandFn handler)
{
    // Adding a name again replaces its handler.
    m_Handlers[std::move(name)] = std::move(handler);
}

void SimSerialAdapter::Feed(std::span<const uint8_t> bytes, uint64_t nowNs)
{
    // Runs under m_Mutex, one byte at a time, since a command may arrive split over several calls.
    // Once a command reaches kMaxCommandLength its text is thrown away and every further character
    // is ignored until the command end. That command end then answers ERROR, with a bare command
    // end as the echo.
    std::lock_guard lock(m_Mutex);
    for (uint8_t byte : bytes) {
        const char c = static_cast<char>(byte);
        if (c == kvpio::kCommandEnd) {
            if (m_Overlong) {
                m_Overlong = false;
                Reply(std::string(1, kvpio::kCommandEnd), kError);
            } else {
                Dispatch(m_Pending, nowNs);
            }
            m_Pending.clear();
        } else if (c == '\n' && m_Pending.empty()) {
            // A line feed after a command's "\r" is no command of its own.
        } else if (m_Pending.size() >= kMaxCommandLength) {
            m_Overlong = true;
            m_Pending.clear();
        } else if (!m_Overlong) {
            m_Pending.push_back(c);
        }
    }
}

void SimSerialAdapter::Dispatch(const std::string& line, uint64_t nowNs)
{
    ++m_Commands;
    const std::string echo = line + kvpio::kCommandEnd;
    const CommandFn* handler = nullptr;
    size_t nameLength = 0;
    // Picks the handler whose name is the longest prefix of the line and hands it the rest. With
    // names "AB" and "ABC", the line "ABCD" goes to "ABC" with argument "D". A line that no name
    // starts is answered ERROR, still with its echo.
    for (const auto& [name, fn] : m_Handlers) {
        if (name.size() >= nameLength && std::string_view(line).starts_with(name)) {
            handler = &fn;
            nameLength = name.size();
        }
    }
    if (m_Log) {
        m_Log("adapter command: " + line);
    }
    Reply(echo, handler ? (*handler)(*this, std::string_view(line).substr(nameLength), nowNs) : kError);
}

void SimSerialAdapter::Reply(const std::string& echo, const std::string& body)
{
    // Echo, line feed, body, "\r\n" and then the prompt go out in a single call to the output.
    const std::string text = echo + "\n" + body + "\r\n" + kvpio::kPrompt;
    if (m_Output) {
        m_Output(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
}

struct SimAdapterOnPty::Impl {
    SimPtyLink pty;
};

SimAdapterOnPty::SimAdapterOnPty() : m_Impl(std::make_unique<Impl>()) {}

SimAdapterOnPty::~SimAdapterOnPty()
{
    // Stops the link before the members are destroyed, since its input callback refers to the
    // adapter and the adapter's output refers to the link.
    m_Impl->pty.Stop();
}

const std::string& SimAdapterOnPty::Link() const
{
    return m_Impl->pty.Link();
}

const std::string& SimAdapterOnPty::SlavePath() const
{
    return m_Impl->pty.SlavePath();
}

std::unique_ptr<SimAdapterOnPty> SimAdapterOnPty::Start(const std::string& link, const SimAdapterModel& model,
                                                        const SimDeviceConfig& config, std::string& error)
{
    std::unique_ptr<SimAdapterOnPty> served(new SimAdapterOnPty());
    // When Open fails, the error text comes back through error and nothing is started.
    if (!served->m_Impl->pty.Open(link, error)) {
        return nullptr;
    }
    SimPtyLink& pty = served->m_Impl->pty;
    // The adapter is created before the link starts, so the very first input already has an
    // adapter to feed. Each input is stamped with the steady clock at the moment the callback
    // runs.
    served->m_Adapter = std::make_unique<SimSerialAdapter>(
        model, config, [&pty](std::span<const uint8_t> bytes) { pty.Write(bytes); });
    SimSerialAdapter& adapter = *served->m_Adapter;
    pty.Start([&adapter](std::span<const uint8_t> bytes) { adapter.Feed(bytes, SteadyNowNs()); });
    return served;
}

}  // namespace kvsim
