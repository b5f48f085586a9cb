// Dump OBD-II Info: the vehicle's VIN, calibration IDs and CVNs over CAN
// (ISO 15765-4 at 500 kbit/s), read through the J2534 API of a device session.
//
// The dump finds out whether the vehicle answers on 11-bit or 29-bit
// identifiers with a service $01 PID $00 broadcast, sets up flow-control
// filters for the modules that answered and writes one output line per item.
#pragma once

#include <cstdint>
#include <vector>

#include "app/operations/output_sink.h"
#include "app/operations/session_factory.h"
#include "foundation/pstring.h"

class QRXJ2534Class;

// Identifiers of the modules that answered the last detection.  Each
// detection empties both lists, so at most one of them holds entries; the
// addressing of every later request follows from which one.
struct ObdResponders {
    static constexpr size_t kMaxEntries = 240;
    std::vector<uint32_t> ids11;
    std::vector<uint32_t> ids29;

    bool Uses11Bit() const { return !ids11.empty(); }
    void Clear() {
        ids11.clear();
        ids29.clear();
    }
};

// The three items a dump reads from every module.
enum class ObdItem { Vin, CalIds, Cvns };
// "vin", "cal_ids", "cvns": the item's key in machine-readable output.
const char* ObdItemKey(ObdItem item);

// What one dump read, module by module, for machine-readable output.
struct ObdModuleData {
    uint32_t module = 0;  // the number shown: 7E8, or 10 for 0x18DAF110
    std::vector<PString> vins;
    std::vector<PString> calIds;
    std::vector<PString> cvns;
    // Items this module did not deliver because their read failed (no module
    // answered, the request was not sent, the device went away), with why.
    // A module that simply has no such item while others answered is not an
    // error: vehicles report the VIN from one module only.
    std::vector<std::pair<ObdItem, PString>> errors;
};

struct ObdDumpResult {
    bool opened = false;
    bool detected = false;
    bool connected = false;       // the ISO 15765 channel opened
    bool connectionLost = false;  // the device closed the connection
    std::vector<ObdModuleData> modules;
    // What the dump could not do, in the order it happened ("CAL IDs: no
    // module answered"); empty when everything asked for was read.
    std::vector<PString> errors;

    ObdModuleData& Module(uint32_t number);
    bool Complete() const { return opened && detected && connected && errors.empty(); }
};

// The whole dump.  dataPort names the interface ("" searches for the first
// discoverable one).  result, when given, collects what was read.  Ends with
// a closing line saying whether everything was read; true when it was.
bool DumpObdInfo(const SessionFactory& makeSession, OutputSink& out, const PString& dataPort = PString(),
                 ObdDumpResult* result = nullptr);

bool DetectObd11Bit(QRXJ2534Class& session, uint32_t deviceId, ObdResponders& responders);
bool DetectObd29Bit(QRXJ2534Class& session, uint32_t deviceId, ObdResponders& responders);
bool SetupFlowControlFilters(QRXJ2534Class& session, uint32_t deviceId, uint32_t channelId,
                             const ObdResponders& responders);
bool ReadObdVin(QRXJ2534Class& session, uint32_t deviceId, uint32_t channelId, const ObdResponders& responders,
                OutputSink& out, ObdDumpResult* result = nullptr);
bool ReadObdCalIds(QRXJ2534Class& session, uint32_t deviceId, uint32_t channelId, const ObdResponders& responders,
                   OutputSink& out, ObdDumpResult* result = nullptr);
bool ReadObdCvns(QRXJ2534Class& session, uint32_t deviceId, uint32_t channelId, const ObdResponders& responders,
                 OutputSink& out, ObdDumpResult* result = nullptr);

// Item decoders of a service $09 answer (the message data: four identifier
// bytes, 0x49, the PID, the item count, the items).  They never read past
// `size`: an item count larger than the bytes present ends at the last byte.
PString DecodeObdVin(const uint8_t* data, size_t size);
std::vector<PString> DecodeObdCalIds(const uint8_t* data, size_t size);
std::vector<PString> DecodeObdCvns(const uint8_t* data, size_t size);

// The module number shown for an answer's identifier.
uint32_t ObdModuleNumber(uint32_t canId, bool uses11Bit);
