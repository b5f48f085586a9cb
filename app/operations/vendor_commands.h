// The user commands over the maker's vendor IOCTLs: the device's details,
// its user data store, bus statistics and the Korvane display descriptions.
// Each opens the device the J2534 way (J2534Command), reports the IOCTLs'
// field lines ("ApiRevision = 3") through the OutputSink, closes the device
// and returns false when it could not do all it was asked, with the reason
// in the result's failure.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/operations/j2534_command.h"
#include "app/operations/output_sink.h"
#include "app/operations/session_factory.h"
#include "device/vendor_ioctl_structs.h"
#include "foundation/pstring.h"

// The progress callback of long device work: completed fraction (0 to 1),
// the caller's context; false asks to stop.
using VendorProgressFn = bool (*)(double fraction, void* context);

// ---- Device details --------------------------------------------------------

struct DeviceDetailsResult {
    QRX_DEVICE_INFO info{};
    bool read = false;
    J2534CommandFailure failure;
};
bool ReadDeviceDetails(const SessionFactory& sessions, const PString& device, OutputSink& out,
                       DeviceDetailsResult* result);

// ---- User data store -------------------------------------------------------

inline constexpr const char* kReformatUserDataQuestion =
    "Reformat the user data storage area? Every stored item is lost.";
inline constexpr const char* kReformatUserDataDone = "User data storage area reformatted.";
inline constexpr const char* kReformatUserDataDeclined = "User data storage area not reformatted.";

struct UserDataInfoResult {
    QRX_USER_DATA_STORAGE_INFO info{};
    bool read = false;
    J2534CommandFailure failure;
};
bool ReadUserDataInfo(const SessionFactory& sessions, const PString& device, OutputSink& out,
                      UserDataInfoResult* result);

enum class UserDataAction { Size, Read, Write, Erase };

struct UserDataItemRequest {
    UserDataAction action = UserDataAction::Size;
    uint32_t id = 0;
    // Write: the bytes.  More than an item holds are passed on with their
    // real size, for the library to refuse.
    std::vector<uint8_t> data;
    // Read: also save the bytes here (a new file renamed into place); empty: don't.
    PString outputFile;
};
struct UserDataItemResult {
    QRX_USER_DATA_ITEM item{};
    bool done = false;
    J2534CommandFailure failure;
};
bool RunUserDataItem(const SessionFactory& sessions, const PString& device, OutputSink& out,
                     const UserDataItemRequest& request, UserDataItemResult* result);

// A file's bytes to store as an item.  Files above kMaxUserDataFileBytes
// are refused here; anything up to it goes to the library, which refuses
// more than an item holds.  False with the reason in *error.
inline constexpr size_t kMaxUserDataFileBytes = 1 << 20;
bool ReadUserDataFile(const PString& path, std::vector<uint8_t>* data, PString* error);

// Asks first (kReformatUserDataQuestion); a No sends nothing and fails.
// progress (may be null) follows the device's work, which takes seconds.
bool ReformatUserDataStorage(const SessionFactory& sessions, const PString& device, OutputSink& out,
                             Prompter& prompter, VendorProgressFn progress, void* progressContext,
                             J2534CommandFailure* failure);

// ---- Bus statistics --------------------------------------------------------

enum class BusProtocol { Can, Vpw, Pwm };

struct BusStatisticsResult {
    bool read = false;
    uint32_t structRevision = 0;  // VPW and PWM
    std::vector<std::pair<std::string, uint32_t>> counters;  // the structure's field names, in order
    J2534CommandFailure failure;
};
// Connects a channel of the protocol (CAN: both id lengths at 500 kbit/s;
// J1850 VPW at 10400, PWM at 41600), lets it listen waitMs, reads its
// statistics and disconnects.  progress (may be null) follows the wait.
bool ReadBusStatistics(const SessionFactory& sessions, const PString& device, OutputSink& out, BusProtocol protocol,
                       uint32_t waitMs, VendorProgressFn progress, void* progressContext, BusStatisticsResult* result);

// ---- Korvane displays ------------------------------------------------------

// The PID list stops here whatever count the device gives.
inline constexpr uint32_t kMaxListedKorvanePids = 4096;

struct KorvaneDisplaysRequest {
    bool display = false;
    uint32_t displayNumber = 0;
    bool page = false;  // needs display
    uint32_t pageNumber = 0;
    bool pids = false;
};
struct KorvaneDisplaysResult {
    bool haveInfo = false, haveDisplay = false, havePage = false;
    QRX_KORVANE_INFO info{};
    QRX_KORVANE_DISPLAY_INFO display{};
    QRX_KORVANE_DEFAULT_PAGE_DEFINITION page{};
    std::vector<QRX_KORVANE_PID_INFO> pids;
    J2534CommandFailure failure;
};
// The Korvane information, then the display, its page and the PIDs asked
// for; the PIDs from index 0 to VehiclePidCount - 1, stopping at a failure.
bool ReadKorvaneDisplays(const SessionFactory& sessions, const PString& device, OutputSink& out,
                         const KorvaneDisplaysRequest& request, KorvaneDisplaysResult* result);
