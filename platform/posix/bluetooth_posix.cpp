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
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>
#include <poll.h>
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

bool HasAdapter() { return ::hci_get_route(nullptr) >= 0; }

// First RFCOMM channel among the service records that list one.
int FirstRfcommChannel(sdp_list_t* records) {
    int channel = -1;
    for (sdp_list_t* r = records; r && channel <= 0; r = r->next) {
        sdp_list_t* protocols = nullptr;
        if (sdp_get_access_protos(static_cast<sdp_record_t*>(r->data), &protocols) != 0) continue;
        channel = sdp_get_proto_port(protocols, RFCOMM_UUID);
        sdp_list_foreach(protocols, reinterpret_cast<sdp_list_func_t>(sdp_list_free), nullptr);
        sdp_list_free(protocols, nullptr);
    }
    return channel;
}

}  // namespace

bool BluetoothResolveRfcommChannel(const uint8_t address[6], uint32_t timeoutMs, uint8_t* channel) {
    bdaddr_t any{};
    bdaddr_t target{};
    std::memcpy(target.b, address, 6);
    sdp_session_t* session = ::sdp_connect(&any, &target, SDP_NON_BLOCKING);
    if (!session) return false;
    // The non-blocking connect is bounded here; the search that follows by the
    // library's own response time-out.
    const int fd = ::sdp_get_socket(session);
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t len = sizeof(error);
    if (::poll(&p, 1, static_cast<int>(timeoutMs)) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 ||
        error != 0) {
        ::sdp_close(session);
        return false;
    }
    uuid_t rfcomm;
    ::sdp_uuid16_create(&rfcomm, RFCOMM_UUID);
    uint32_t allAttributes = 0x0000FFFF;
    sdp_list_t* search = ::sdp_list_append(nullptr, &rfcomm);
    sdp_list_t* attributes = ::sdp_list_append(nullptr, &allAttributes);
    sdp_list_t* records = nullptr;
    int found = -1;
    if (::sdp_service_search_attr_req(session, search, SDP_ATTR_REQ_RANGE, attributes, &records) == 0)
        found = FirstRfcommChannel(records);
    ::sdp_list_free(records, reinterpret_cast<sdp_free_func_t>(sdp_record_free));
    ::sdp_list_free(search, nullptr);
    ::sdp_list_free(attributes, nullptr);
    ::sdp_close(session);
    if (found <= 0 || found > 30) return false;
    *channel = static_cast<uint8_t>(found);
    return true;
}

#else

bool PSocketHasBluetoothSupport() { return false; }
bool BluetoothMakeRfcommSockaddr(const uint8_t*, uint8_t, uint8_t*, uint32_t, uint32_t*) { return false; }
bool BluetoothParseRfcommSockaddr(const uint8_t*, uint32_t, uint8_t*, uint8_t*) { return false; }
int BluetoothCreateRfcommSocket() { return -1; }
bool BluetoothResolveRfcommChannel(const uint8_t*, uint32_t, uint8_t*) { return false; }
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
