// The identifier grammar, row by row, with its refusals.
#include <gtest/gtest.h>

#include <string>

#include "dataports/dataport.h"
#include "dataports/dataport_identifier.h"
#include "trace_capture.h"

namespace {

// One expected parse result. Port, family and isAny are compared only for TCP, UDP and Bluetooth
// rows. Their defaults let serial, USB and refused rows give just the identifier, flags, kind and
// detail.
struct GrammarCase {
    const char* identifier;
    uint32_t flags;
    DataPortKind kind;
    // Serial: the name.  Network/Bluetooth: host.  USB HID: "vid pid instance".
    // WinUSB: "vid pid guid|instance".
    std::string detail;
    uint16_t port = 0;
    int family = PSOCKET_FAMILY_NONE;
    bool isAny = false;
};

// Flattens the kind-specific fields into one string so each row is checked with a single
// comparison. DataPortKind::None falls through to the empty string that every refused row expects.
std::string Describe(const ParsedDataPortIdentifier& p) {
    char text[64];
    switch (p.kind) {
    case DataPortKind::Serial:
        return p.serialName.ToStdString();
    case DataPortKind::Tcp:
    case DataPortKind::Udp:
    case DataPortKind::BluetoothSocket:
        return p.address.host.ToStdString();
    case DataPortKind::QRXUsbHid:
        // HID ids print as upper-case hex without leading zeros, so "VID_3B1D&PID_0002" reads
        // "3B1D 2 0", with instance 0 when DevInst is absent.
        std::snprintf(text, sizeof(text), "%X %X %u", p.usbHid.vendorId, p.usbHid.productId, p.usbHid.instance);
        return text;
    case DataPortKind::WinUsb:
        // WinUSB ids print in decimal, so 0x3B1D shows as 15133 and a missing id as -1. The guid
        // and the instance follow, joined by "|", so an empty one still shows.
        std::snprintf(text, sizeof(text), "%d %d ", p.winUsb.vendorId, p.winUsb.productId);
        return text + p.winUsb.interfaceGuid.ToStdString() + "|" + p.winUsb.instance.ToStdString();
    case DataPortKind::None:
        break;
    }
    return "";
}

// Short aliases keep each table row on one line.
constexpr uint32_t kAndroid = PDATAPORT_FLAG_ANDROID_BLUETOOTH;
constexpr int kV4 = PSOCKET_FAMILY_IPV4;
constexpr int kV6 = PSOCKET_FAMILY_IPV6;
constexpr int kBt = PSOCKET_FAMILY_BLUETOOTH;
using K = DataPortKind;

const GrammarCase kGrammar[] = {
    // serial: first three characters, any case
    {"COM3", 0, K::Serial, "COM3"},
    {"com3", 0, K::Serial, "com3"},
    {"ttyUSB0", 0, K::Serial, "ttyUSB0"},
    {"TTYs1", 0, K::Serial, "TTYs1"},
    {"cu.usbserial", 0, K::Serial, "cu.usbserial"},
    {"CU.x", 0, K::Serial, "CU.x"},
    {"CO", 0, K::None, ""},
    {"", 0, K::None, ""},
    // TCP and UDP
    {"tcp://127.0.0.1:1302", 0, K::Tcp, "127.0.0.1", 1302, kV4, false},
    {"TCP://127.0.0.1:1302", 0, K::None, ""},
    {"tcp://1302", 0, K::Tcp, "", 1302, kV4, true},
    {"tcp://:1302", 0, K::Tcp, "", 1302, kV4, true},
    {"tcp://0.0.0.0:7", 0, K::Tcp, "0.0.0.0", 7, kV4, true},
    {"tcp://0.0.0.0", 0, K::Tcp, "", 0, kV4, true},
    {"tcp://[fe80::1]:1302", 0, K::Tcp, "fe80::1", 1302, kV6, false},
    {"tcp://[]:5", 0, K::Tcp, "", 5, kV6, true},
    {"tcp://host:12ab", 0, K::Tcp, "host", 12, kV4, false},
    {"tcp://host:", 0, K::Tcp, "host", 0, kV4, false},
    {"tcp://host:-5", 0, K::Tcp, "host", 0, kV4, false},
    {"tcp://a:b:7", 0, K::Tcp, "a:b", 7, kV4, false},
    {"tcp://h:65535", 0, K::Tcp, "h", 65535, kV4, false},
    {"tcp://h:65536", 0, K::None, ""},
    {"tcp://h:99999999999999999999999999", 0, K::None, ""},
    {"udp://10.0.0.1:1302", 0, K::Udp, "10.0.0.1", 1302, kV4, false},
    {"udp://[::1]:9", 0, K::Udp, "::1", 9, kV6, false},
    {"Udp://10.0.0.1:1302", 0, K::None, ""},
    // Bluetooth
    {"bluetoothsocket://01:02:03:04:05:06", 0, K::BluetoothSocket, "01:02:03:04:05:06", 0, kBt, false},
    {"bluetoothsocket://00:00:00:00:00:00", 0, K::BluetoothSocket, "00:00:00:00:00:00", 0, kBt, true},
    {"bluetoothsocket://01:02:03:04:05", 0, K::BluetoothSocket, "01:02:03:04:05", 0, kBt, false},
    {"androidbluetooth://01:02:03:04:05:06", kAndroid, K::BluetoothSocket, "01:02:03:04:05:06", 0, kBt, false},
    {"androidbluetooth://01:02:03:04:05:06", 0, K::None, ""},
    // USB HID
    {"qrxusbhid://VID_3B1D&PID_0002", 0, K::QRXUsbHid, "3B1D 2 0"},
    {"qrxusbhid://VID_3B1D&PID_0002&DevInst_2", 0, K::QRXUsbHid, "3B1D 2 2"},
    {"qrxusbhid://VID_3b1d&PID_2&DevInst_x", 0, K::QRXUsbHid, "3B1D 2 0"},
    {"qrxusbhid://PID_0002&VID_3B1D", 0, K::QRXUsbHid, "0 0 0"},
    {"qrxusbhid://VID_FFFFFFFFFFFF&PID_1", 0, K::QRXUsbHid, "FFFFFFFF 1 0"},
    {"qrxusbhid://VID_3B1D", 0, K::None, ""},
    {"qrxusbhid://PID_0002", 0, K::None, ""},
    {"QRXUSBHID://VID_3B1D&PID_0002", 0, K::None, ""},
    // WinUSB
    {"winusb://VID_3B1D&PID_0002&DevIntGuid_{7d2e41a0-93b5-4c1f-a6d8-0b5e9c3f1a72}&DevInst:[ABC&DEF]", 0, K::WinUsb,
     "15133 2 {7d2e41a0-93b5-4c1f-a6d8-0b5e9c3f1a72}|ABC&DEF"},
    {"winusb://DevInst:[ABC&DEF]", 0, K::WinUsb, "-1 -1 |ABC&DEF"},
    {"winusb://DevInst:[A]B]C", 0, K::WinUsb, "-1 -1 |A]B"},
    {"winusb://DevInst:[ABC", 0, K::WinUsb, "-1 -1 |"},
    {"winusb://VID_3B1D&", 0, K::WinUsb, "15133 -1 |"},
    {"winusb://PID_-1&VID_10", 0, K::WinUsb, "16 -1 |"},
    {"winusb://", 0, K::None, ""},
    {"winusb://VID_3B1D&FOO_1", 0, K::None, ""},
    {"winusb://&VID_3B1D", 0, K::None, ""},
    // anything else
    {"http://127.0.0.1:80", 0, K::None, ""},
    {" tcp://127.0.0.1:1302", 0, K::None, ""},
};

}  // namespace

// The USB rows show that keys are read in a fixed order: a reversed HID pair still parses but
// leaves every id 0. WinUSB ids are read as hex ("VID_10" is 16), and an unknown key or a leading
// "&" refuses the identifier. The instance runs to the last "]", and without a closing "]" it is
// empty. An oversized HID id saturates at FFFFFFFF.
TEST(IdentifierGrammar, EveryRowAndRefusal) {
    for (const GrammarCase& c : kGrammar) {
        SCOPED_TRACE(c.identifier);
        const ParsedDataPortIdentifier p = ParseDataPortIdentifier(c.identifier, c.flags);
        // ASSERT stops the test at a kind mismatch, since comparing the details of the wrong kind
        // would only add misleading failures.
        ASSERT_EQ(p.kind, c.kind);
        EXPECT_EQ(Describe(p), c.detail);
        if (c.kind == K::Tcp || c.kind == K::Udp || c.kind == K::BluetoothSocket) {
            EXPECT_EQ(p.address.port, c.port);
            EXPECT_EQ(p.address.family, c.family);
            EXPECT_EQ(p.address.isAny, c.isAny);
        }
    }
}

// Formatting each parse result must give back the input text exactly. So these rows are written
// canonically: four upper-case hex digits per USB id, IPv6 hosts in brackets, and DevInst only
// when present.
TEST(IdentifierGrammar, CanonicalFormsParseBackToTheSameFields) {
    const char* const identifiers[] = {
        "tcp://127.0.0.1:1302",
        "udp://[fe80::1]:1302",
        "bluetoothsocket://01:02:03:04:05:06",
        "qrxusbhid://VID_3B1D&PID_0002",
        "qrxusbhid://VID_3B1D&PID_0002&DevInst_2",
        "winusb://VID_3B1D&PID_0002&DevIntGuid_{7d2e41a0-93b5-4c1f-a6d8-0b5e9c3f1a72}&DevInst:[ABC&DEF]",
    };
    for (const char* id : identifiers) {
        SCOPED_TRACE(id);
        const ParsedDataPortIdentifier p = ParseDataPortIdentifier(id, 0);
        PString canonical;
        switch (p.kind) {
        case K::Tcp: canonical = FormatNetworkIdentifier("tcp", p.address); break;
        case K::Udp: canonical = FormatNetworkIdentifier("udp", p.address); break;
        case K::BluetoothSocket: canonical = FormatBluetoothIdentifier(p.address.host); break;
        case K::QRXUsbHid: canonical = FormatQRXUsbHidIdentifier(p.usbHid); break;
        case K::WinUsb: canonical = FormatWinUsbIdentifier(p.winUsb); break;
        // FAIL() ends the test if a row did not parse to a kind that has a formatter.
        default: FAIL();
        }
        EXPECT_EQ(canonical.ToStdString(), id);
    }
    // A bare port is not canonical: it formats back with an empty host before the colon.
    EXPECT_EQ(FormatNetworkIdentifier("tcp", ParseDataPortIdentifier("tcp://1302", 0).address).ToStdString(),
              "tcp://:1302");
}

// Leading zeros must not count toward port overflow, so 100000 zeros before 1302 still give 1302,
// while 100000 nines are refused. An unterminated 1 MiB DevInst must give an empty instance, and a
// 100000-digit VID must saturate rather than wrap.
TEST(IdentifierGrammar, HugeIdentifiersParseWithoutTrouble) {
    const std::string hostBlob(1 << 20, 'a');
    EXPECT_EQ(ParseDataPortIdentifier(PString("tcp://" + hostBlob + ":1302"), 0).kind, K::Tcp);
    EXPECT_EQ(ParseDataPortIdentifier(PString("tcp://h:" + std::string(100000, '0') + "1302"), 0).address.port, 1302);
    EXPECT_EQ(ParseDataPortIdentifier(PString("tcp://h:" + std::string(100000, '9')), 0).kind, K::None);
    EXPECT_EQ(ParseDataPortIdentifier(PString("winusb://DevInst:[" + hostBlob), 0).winUsb.instance.Length(), 0u);
    EXPECT_EQ(ParseDataPortIdentifier(PString("qrxusbhid://VID_" + std::string(100000, 'F') + "&PID_1"), 0)
                  .usbHid.vendorId,
              0xFFFFFFFFu);
}

// The factory itself: refusals give null; the USB rows reach their transports
// (placeholders in a build without USB) and fail with their trace.
TEST(Factory, RefusedIdentifiersTraceNothingWhileTransportsTraceTheirFailure) {
    // The capture collects every trace line emitted while it exists. The first loop never clears
    // it, so a single traced line from any refused identifier fails every later check too.
    TraceCapture trace;
    // All are identifiers the parser refuses, or a port above 65535, so the factory returns null
    // before any transport is built.
    const char* const refused[] = {"TCP://127.0.0.1:1302", "", "CO", "winusb://", "winusb://VID_3B1D&FOO_1",
                                   "qrxusbhid://VID_3B1D", "androidbluetooth://01:02:03:04:05:06",
                                   "tcp://127.0.0.1:65536"};
    for (const char* id : refused) {
        EXPECT_EQ(CreateDataPort(id, 0), nullptr) << id;
        EXPECT_TRUE(trace.Lines().empty()) << id << ": " << trace.Joined();
    }
    // These reach their transport, which finds no such device here and says so.
    const char* const unopenable[] = {"qrxusbhid://VID_FFFE&PID_FFFE&DevInst_9",
                                      "winusb://VID_FFFE&PID_FFFE&DevInst:[no-such-device]",
                                      "ttyKVHW_no_such_device"};
    // Each passes the parser and reaches its transport's open, which traces why no such device
    // opened. The serial name resolves under /dev, where that entry does not exist.
    for (const char* id : unopenable) {
        // Cleared for each identifier so its check sees only its own lines.
        trace.Clear();
        EXPECT_EQ(CreateDataPort(id, 0), nullptr) << id;
        EXPECT_FALSE(trace.Lines().empty()) << id;
    }
}
