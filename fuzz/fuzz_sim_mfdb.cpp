// Arbitrary MINIFLASHDB_API requests to the simulated firmware, one after
// another on one device, with SYNCHRONIZE now and then.  Byte 0 sets the
// store up: its capacity, an enumeration fault, a torn write.  Then records
// of a 2-byte length and that many request bytes (each copied into a buffer
// of exactly its size).  Every answer must fit a packet and start as the
// layout says, and the store may never hold more than 16 x its capacity.
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/miniflashdb/sim_mfdb_commands.h"
#include "sim/sim_device_core.h"
#include "wire/miniflashdb_constants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    using Bad = kvsim::SimMiniFlashDBFaults::BadEnumeration;
    kvsim::SimDeviceConfig config;
    config.standardExtensions = false;
    config.faults.miniFlashDB.capacity = 64u << (data[0] & 0x07);  // 64 B to 8 KiB
    static const Bad kBad[] = {Bad::kNone, Bad::kShort, Bad::kNoCount, Bad::kEndless};
    config.faults.miniFlashDB.badEnumeration = kBad[(data[0] >> 3) & 0x03];
    config.faults.miniFlashDB.tornWrite = (data[0] >> 5) & 0x07;
    config.extensions.push_back(&kvsim::InstallSimMiniFlashDB);
    auto store = config.miniFlashDB;
    kvsim::SimDeviceCore core(std::move(config));
    const kvsim::SimCommandEntry* api = core.Commands().Find(kvbp::MINIFLASHDB_API);
    if (!api) __builtin_trap();

    size_t at = 1;
    uint64_t now = 0;
    while (size - at >= 2) {
        const size_t length = std::min<size_t>((size_t(data[at]) << 8) | data[at + 1], size - at - 2);
        at += 2;
        std::vector<uint8_t> request(data + at, data + at + length);
        at += length;
        if (length == 1 && request[0] == 0xFF) {
            core.ResetHostSession();  // what SYNCHRONIZE does
            continue;
        }
        // The parser alone, on the exact-size request.
        kvsim::SimMiniFlashDBRequest parsed = kvsim::ParseSimMiniFlashDBRequest(request);
        if (parsed.result == 0 && parsed.data.size() > request.size()) __builtin_trap();

        kvsim::SimPacket packet;
        packet.command = kvbp::MINIFLASHDB_API;
        packet.data = std::move(request);
        kvsim::SimReply reply = api->handler(core, kvsim::SimRequest{packet, false, now += 10});
        if (reply.kind == kvsim::SimReply::Kind::kAnswer) {
            const std::vector<uint8_t>& a = reply.data;
            if (a.size() < kvmfdb::kAnswerResultSize || a.size() > kvbp::kMaxDataLength || a[0] != kvmfdb::kApiMarker)
                __builtin_trap();
        } else if (reply.kind != kvsim::SimReply::Kind::kDisconnect) {
            __builtin_trap();
        }
        if (store->LogBytes() > kvsim::SimMiniFlashDBStore::kMaxDatabases * store->Capacity()) __builtin_trap();
    }
    return 0;
}
