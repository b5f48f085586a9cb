// RFCOMM addresses and sockets on BlueZ, and the list of the devices the
// machine knows.
//
// "Known devices" are the ones BlueZ keeps under /var/lib/bluetooth/<adapter>/
// (paired or seen before), the same set the system's Bluetooth settings show.
// No inquiry scan is started: it would stall every open by ten seconds or more.
#include "platform/posix/bluetooth_posix.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/psocket.h"

#ifdef KVHW_HAVE_BLUEZ
#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <bluetooth/hci_lib.h>
#include <bluetooth/rfcomm.h>
#endif

namespace {

// Where BlueZ keeps what it knows of remote devices, one folder per adapter.
constexpr const char* kBlueZStorage = "/var/lib/bluetooth";
// Longest device name kept from BlueZ's storage (its own limit is 248 bytes).
constexpr size_t kMaxDeviceNameLength = 248;

// "AA:BB:CC:DD:EE:FF" as BlueZ writes it (most significant byte first).
bool ParseBlueZAddressText(const std::string& text, uint8_t lsbFirst[6]) {
    uint8_t msbFirst[6];
    if (!PSocketAddress::ParseBluetoothAddress(PString(text), msbFirst) || text.size() != 17) return false;
    for (int i = 0; i < 6; ++i) lsbFirst[i] = msbFirst[5 - i];
    return true;
}

std::string ReadDeviceName(const std::filesystem::path& infoFile) {
    std::ifstream in(infoFile);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Name=", 0) == 0) {
            std::string name = line.substr(5);
            if (name.size() > kMaxDeviceNameLength) name.resize(kMaxDeviceNameLength);
            return name;
        }
    }
    return {};
}

}  // namespace

#ifdef KVHW_HAVE_BLUEZ

bool PSocketHasBluetoothSupport() { return true; }

bool BluetoothMakeRfcommSockaddr(const uint8_t address[6], uint8_t channel, uint8_t* out, uint32_t capacity,
                                 uint32_t* length) {
    sockaddr_rc rc{};
    if (capacity < sizeof(rc)) return false;
    rc.rc_family = AF_BLUETOOTH;
    std::memcpy(rc.rc_bdaddr.b, address, 6);  // bdaddr_t is least significant byte first too
    rc.rc_channel = channel;
    std::memcpy(out, &rc, sizeof(rc));
    *length = sizeof(rc);
    return true;
}

bool BluetoothParseRfcommSockaddr(const uint8_t* in, uint32_t length, uint8_t address[6], uint8_t* channel) {
    sockaddr_rc rc{};
    if (length < sizeof(rc)) return false;
    std::memcpy(&rc, in, sizeof(rc));
    if (rc.rc_family != AF_BLUETOOTH) return false;
    std::memcpy(address, rc.rc_bdaddr.b, 6);
    *channel = rc.rc_channel;
    return true;
}

int BluetoothCreateRfcommSocket() { return ::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC, BTPROTO_RFCOMM); }

namespace {
bool HasAdapter() {
    int id = ::hci_get_route(nullptr);
    return id >= 0;
}
}  // namespace

#else

bool PSocketHasBluetoothSupport() { return false; }
bool BluetoothMakeRfcommSockaddr(const uint8_t*, uint8_t, uint8_t*, uint32_t, uint32_t*) { return false; }
bool BluetoothParseRfcommSockaddr(const uint8_t*, uint32_t, uint8_t*, uint8_t*) { return false; }
int BluetoothCreateRfcommSocket() { return -1; }
namespace {
bool HasAdapter() { return false; }
}  // namespace

#endif

int EnumBluetoothDevices(PStringArray& addresses, PStringArray& names) {
    addresses.Clear();
    names.Clear();
    if (!HasAdapter()) return PSOCKET_ERR_NO_DEVICES;
    std::error_code ec;
    for (const auto& adapter : std::filesystem::directory_iterator(kBlueZStorage, ec)) {
        uint8_t unused[6];
        if (!ParseBlueZAddressText(adapter.path().filename().string(), unused)) continue;
        std::error_code inner;
        for (const auto& device : std::filesystem::directory_iterator(adapter.path(), inner)) {
            uint8_t address[6];
            if (!ParseBlueZAddressText(device.path().filename().string(), address)) continue;
            PString text = PSocketAddress::FormatBluetoothAddress(address);
            if (addresses.Find(text) >= 0) continue;  // known to two adapters
            addresses.Add(text);
            names.Add(Utf8ToWide(ReadDeviceName(device.path() / "info")));
        }
    }
    return addresses.IsEmpty() ? PSOCKET_ERR_NO_DEVICES : PSOCKET_OK;
}
