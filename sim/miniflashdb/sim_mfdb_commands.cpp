// The simulated firmware's MiniFlashDB functions.
#include "sim/miniflashdb/sim_mfdb_commands.h"

#include <memory>
#include <string>
#include <vector>

#include "sim/miniflashdb/sim_mfdb_store.h"
#include "sim/sim_device_core.h"
#include "wire/miniflashdb_constants.h"

namespace kvsim {

using namespace kvmfdb;

namespace {

// The count an enumeration reports under mfdb-bad-enum=endless.
constexpr uint32_t kEndlessCount = 0xFFFFFFFFu;

// A 4-byte answer: the API marker, the function byte and a 16-bit result code, which the firmware
// sends alone when the request itself could not be read.
std::vector<uint8_t> ResultAnswer(uint8_t function, uint16_t result)
{
    std::vector<uint8_t> a = {kApiMarker, function};
    PutU16(a, result);
    return a;
}

// Every status answer is a result answer with result 0 followed by the 32-bit status, so the host
// can check the result field first.
std::vector<uint8_t> StatusAnswer(uint8_t function, uint32_t status)
{
    std::vector<uint8_t> a = ResultAnswer(function, 0);
    PutU32(a, status);
    return a;
}

// Holds the per-session state: the open database and the walk that Enumerate started. The walk is
// then drained one entry at a time by GetNext.
class SimMiniFlashDBFirmware {
public:
    SimMiniFlashDBFirmware(SimDeviceCore& device, std::shared_ptr<SimMiniFlashDBStore> store)
        : m_Device(device), m_Store(std::move(store))
    {
    }

    SimReply Handle(const SimRequest& request);
    void ForgetSession()
    {
        m_Current.reset();
        EndWalk();
    }

private:
    // shrink_to_fit releases the memory of a large enumeration instead of only emptying it.
    void EndWalk()
    {
        m_Walking = false;
        m_Walk.clear();
        m_Walk.shrink_to_fit();
        m_Next = 0;
    }
    SimReply DatabaseCall(const SimMiniFlashDBRequest& r);
    SimReply Enumerate();
    SimReply GetNext();
    SimReply Get(uint32_t entry);
    SimReply Write(const SimMiniFlashDBRequest& r);
    SimReply EntryAnswer(uint8_t function, const SimMiniFlashDBEntry& entry) const;
    const SimMiniFlashDBFaults& Faults() const { return m_Device.Config().faults.miniFlashDB; }

    SimDeviceCore& m_Device;
    std::shared_ptr<SimMiniFlashDBStore> m_Store;
    std::optional<uint32_t> m_Current;  // the database initialised last
    bool m_Walking = false;
    std::vector<uint32_t> m_Walk;  // the entries counted by the enumeration
    size_t m_Next = 0;
    // Counts GetNext calls in endless-enumeration mode and is reset by each enumeration.
    uint32_t m_EndlessIndex = 0;
};

SimReply SimMiniFlashDBFirmware::Handle(const SimRequest& request)
{
    SimMiniFlashDBRequest r = ParseSimMiniFlashDBRequest(request.packet.data);
    if (r.result != 0) {
        return SimReply::Answer(ResultAnswer(r.function, r.result));
    }
    // The parser leaves a zero result only for the seven known functions, so the default case is
    // reached only by WRITE_DATA_ENTRY.
    switch (r.function) {
    case FUNCTION_INITIALIZE:
    case FUNCTION_FORMAT:
    case FUNCTION_VACUUM:
        return DatabaseCall(r);
    case FUNCTION_ENUMERATE_DATA_ENTRIES:
        return Enumerate();
    case FUNCTION_GET_NEXT_DATA_ENTRY:
        return GetNext();
    case FUNCTION_GET_DATA_ENTRY:
        return Get(r.entry);
    default:
        return Write(r);
    }
}

SimReply SimMiniFlashDBFirmware::DatabaseCall(const SimMiniFlashDBRequest& r)
{
    uint32_t status = kMfdbStatusOk;
    // Initialize always ends any walk. A failed open also forgets the current database, so later
    // calls answer kMfdbStatusNoDatabase rather than using the old one.
    if (r.function == FUNCTION_INITIALIZE) {
        status = m_Store->Open(r.database, r.signature);
        EndWalk();
        if (status == kMfdbStatusOk) {
            m_Current = r.database;
        } else {
            m_Current.reset();
        }
        return SimReply::Answer(StatusAnswer(r.function, status));
    }
    status = r.function == FUNCTION_FORMAT ? m_Store->Format(r.database, r.signature)
                                           : m_Store->Vacuum(r.database, r.signature);
    // Format and Vacuum forget the session whatever status the store returned, so the host must
    // initialise again before reading or writing.
    ForgetSession();
    SimReply reply = SimReply::Answer(StatusAnswer(r.function, status));
    // Erasing and compacting flash is slow work; the host hears that it is
    // still going only from protocol revision 4 on.
    reply.workMs = Faults().workMs;
    // Older revisions still get the workMs delay but no pending answers, only the final one.
    reply.pendingAnswers = m_Device.ProtocolRevision() >= kvbp::kResponsePendingMinRevision;
    return reply;
}

SimReply SimMiniFlashDBFirmware::Enumerate()
{
    using Bad = SimMiniFlashDBFaults::BadEnumeration;
    // Ending the old walk first means a refused enumeration leaves no walk behind. GetNext then
    // reports the end of the walk at once.
    EndWalk();
    if (!m_Current) {
        return SimReply::Answer(StatusAnswer(FUNCTION_ENUMERATE_DATA_ENTRIES, kMfdbStatusNoDatabase));
    }
    if (uint32_t status = m_Store->List(*m_Current, m_Walk)) {
        return SimReply::Answer(StatusAnswer(FUNCTION_ENUMERATE_DATA_ENTRIES, status));
    }
    m_Walking = true;
    m_EndlessIndex = 0;
    std::vector<uint8_t> a = StatusAnswer(FUNCTION_ENUMERATE_DATA_ENTRIES, kMfdbStatusOk);
    switch (Faults().badEnumeration) {
    case Bad::kNone: PutU32(a, static_cast<uint32_t>(m_Walk.size())); break;
    // kShort claims one entry more than the walk holds, so the host meets kMfdbStatusEndOfWalk one
    // call early. kNoCount leaves the count field out.
    case Bad::kShort: PutU32(a, static_cast<uint32_t>(m_Walk.size()) + 1); break;
    case Bad::kNoCount: break;
    case Bad::kEndless: PutU32(a, kEndlessCount); break;
    }
    return SimReply::Answer(std::move(a));
}

SimReply SimMiniFlashDBFirmware::EntryAnswer(uint8_t function, const SimMiniFlashDBEntry& entry) const
{
    // Entry layout after the status: flags byte, 16-bit checksum, 32-bit id, then the data bytes.
    std::vector<uint8_t> a = StatusAnswer(function, kMfdbStatusOk);
    a.reserve(kAnswerEntryHeaderSize + entry.data.size());
    a.push_back(entry.flags);
    PutU16(a, entry.checksum);
    PutU32(a, entry.id);
    a.insert(a.end(), entry.data.begin(), entry.data.end());
    return SimReply::Answer(std::move(a));
}

SimReply SimMiniFlashDBFirmware::GetNext()
{
    if (!m_Current) {
        return SimReply::Answer(StatusAnswer(FUNCTION_GET_NEXT_DATA_ENTRY, kMfdbStatusNoDatabase));
    }
    SimMiniFlashDBEntry entry;
    // In endless mode the walk never ends. Only a new enumeration or a session reset stops it.
    if (m_Walking && Faults().badEnumeration == SimMiniFlashDBFaults::BadEnumeration::kEndless) {
        // Round and round the entries; an empty database invents empty ones.
        uint32_t index = m_EndlessIndex++;
        // The index wraps around the walk. With 3 entries, calls 0 to 4 return entries 0, 1, 2, 0
        // and 1. When the walk is empty or a lookup fails, an entry with id equal to the index and
        // no data is made up.
        if (m_Walk.empty() || m_Store->Get(*m_Current, m_Walk[index % m_Walk.size()], entry) != kMfdbStatusOk) {
            entry = SimMiniFlashDBEntry{index, 0, 0, {}};
        }
        return EntryAnswer(FUNCTION_GET_NEXT_DATA_ENTRY, entry);
    }
    // An entry gone since the enumeration is skipped.
    while (m_Walking && m_Next < m_Walk.size()) {
        if (m_Store->Get(*m_Current, m_Walk[m_Next++], entry) == kMfdbStatusOk) {
            return EntryAnswer(FUNCTION_GET_NEXT_DATA_ENTRY, entry);
        }
    }
    // Once the walk is used up it is cleared, and each further GetNext without a new enumeration
    // also answers kMfdbStatusEndOfWalk.
    EndWalk();
    return SimReply::Answer(StatusAnswer(FUNCTION_GET_NEXT_DATA_ENTRY, kMfdbStatusEndOfWalk));
}

SimReply SimMiniFlashDBFirmware::Get(uint32_t id)
{
    if (!m_Current) {
        return SimReply::Answer(StatusAnswer(FUNCTION_GET_DATA_ENTRY, kMfdbStatusNoDatabase));
    }
    SimMiniFlashDBEntry entry;
    // A nonzero store status, such as an unknown id, is passed straight to the host with no entry
    // fields.
    if (uint32_t status = m_Store->Get(*m_Current, id, entry)) {
        return SimReply::Answer(StatusAnswer(FUNCTION_GET_DATA_ENTRY, status));
    }
    return EntryAnswer(FUNCTION_GET_DATA_ENTRY, entry);
}

SimReply SimMiniFlashDBFirmware::Write(const SimMiniFlashDBRequest& r)
{
    if (!m_Current) {
        return SimReply::Answer(StatusAnswer(FUNCTION_WRITE_DATA_ENTRY, kMfdbStatusNoDatabase));
    }
    // The data is copied here because r.data only views the request buffer.
    SimMiniFlashDBEntry entry{r.entry, r.flags, r.checksum, std::vector<uint8_t>(r.data.begin(), r.data.end())};
    bool torn = false;
    uint32_t status = m_Store->Write(*m_Current, entry, &torn);
    // A torn write sends nothing back: the reply closes the link, and the store's result is never
    // reported.
    if (torn) {
        m_Device.Log("MiniFlashDB: entry write torn (fault): the link drops before the answer");
        return SimReply::Disconnect();
    }
    return SimReply::Answer(StatusAnswer(FUNCTION_WRITE_DATA_ENTRY, status));
}

}  // namespace

// Checks the marker, the function and the exact length the function needs, and sets result to a
// nonzero code when any check fails.
SimMiniFlashDBRequest ParseSimMiniFlashDBRequest(std::span<const uint8_t> in)
{
    SimMiniFlashDBRequest r;
    // The function byte is read before the marker check, so a malformed answer can still echo it.
    r.function = in.size() >= kRequestHeaderSize ? in[1] : 0;
    if (in.size() < kRequestHeaderSize || in[0] != kApiMarker) {
        r.result = kMfdbResultMalformedRequest;
        return r;
    }
    const size_t n = in.size();
    bool lengthOk = false;
    switch (r.function) {
    case FUNCTION_INITIALIZE:
    case FUNCTION_FORMAT:
    case FUNCTION_VACUUM:
        // Database requests come in two sizes, and only the longer one carries a signature, read
        // from the bytes after the short form.
        lengthOk = n == kDatabaseRequestSize || n == kDatabaseRequestWithSignatureSize;
        if (lengthOk) {
            r.database = GetU32(&in[2]);
            if (n == kDatabaseRequestWithSignatureSize) {
                r.signature = GetU32(&in[kDatabaseRequestSize]);
            }
        }
        break;
    case FUNCTION_ENUMERATE_DATA_ENTRIES:
    case FUNCTION_GET_NEXT_DATA_ENTRY:
        lengthOk = n == kRequestHeaderSize;
        break;
    case FUNCTION_GET_DATA_ENTRY:
        lengthOk = n == kGetEntryRequestSize;
        if (lengthOk) {
            r.entry = GetU32(&in[2]);
        }
        break;
    case FUNCTION_WRITE_DATA_ENTRY:
        lengthOk = n >= kWriteRequestHeaderSize;
        if (lengthOk) {
            r.entry = GetU32(&in[2]);
            r.flags = in[6];
            r.checksum = GetU16(&in[7]);
            // The span points into the caller's buffer, so the request must outlive r for the data
            // to stay valid.
            r.data = in.subspan(kWriteRequestHeaderSize);
        }
        break;
    default:
        // Unknown functions return before the length check, so they are reported as unknown and
        // never as malformed.
        r.result = kMfdbResultUnknownFunction;
        return r;
    }
    if (!lengthOk) {
        r.result = kMfdbResultMalformedRequest;
    }
    return r;
}

void InstallSimMiniFlashDB(SimDeviceCore& device)
{
    // A store supplied by the configuration is shared by each device made from it. Without one,
    // this device gets a store of its own.
    std::shared_ptr<SimMiniFlashDBStore> store = device.Config().miniFlashDB;
    if (!store) {
        store = std::make_shared<SimMiniFlashDBStore>();
    }
    store->Provision(device.Model().miniFlashDB, device.Config().faults.miniFlashDB);
    // Both lambdas hold the shared_ptr, so the firmware lives as long as either registration.
    auto firmware = std::make_shared<SimMiniFlashDBFirmware>(device, std::move(store));
    device.Commands().Register(kvbp::MINIFLASHDB_API,
                               {[firmware](SimDeviceCore&, const SimRequest& request) {
                                    return firmware->Handle(request);
                                },
                                false});
    // A host session reset clears the open database and any walk but leaves the store's contents
    // unchanged.
    device.AddSessionResetHandler([firmware](SimDeviceCore&) { firmware->ForgetSession(); });
}

}  // namespace kvsim
