// Bluetooth RFCOMM: address conversion, the device list and the open's
// failures.  No test needs an adapter; where the kernel has no Bluetooth
// sockets the open fails one step earlier, and the tests say which.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dataports/dataport.h"
#include "dataports/socket_ports.h"
#include "platform/psocket.h"
#include "trace_capture.h"

namespace {

// Creating a non-blocking Bluetooth socket succeeds only where the kernel offers that socket kind.
// The probe is closed when it leaves scope, and its result picks which second trace line the open
// test expects.
bool KernelHasBluetoothSockets() {
    PSocket probe;
    return probe.Create(PSOCKET_KIND_BLUETOOTH, PSOCKET_OPTION_NON_BLOCKING) == PSOCKET_OK;
}

}  // namespace

// Each text must be refused both by ToSockaddr and by Connect on a fresh PSocket. The 12 in the
// name is the numeric PSOCKET_ERR_ADDRESS, as the open test's "Status = 12" line shows for the
// five-group address.
TEST(BluetoothAddress, MalformedAddressesGiveCode12) {
    const char* const malformed[] = {
        "01:02:03:04:05",          // five groups
        "01:02:03:04:05:06:07",    // seven
        "01-02-03-04-05-06",       // wrong separator
        "GG:02:03:04:05:06",       // not hexadecimal
        "001:02:03:04:05:06",      // three digits
        "01:02:03:04:05:06 ",      // trailing text
        ":01:02:03:04:05",         // empty group
        "01:02:03:04:05:",         // empty last group
    };
    for (const char* text : malformed) {
        // SCOPED_TRACE adds the text under test to every failure reported inside this iteration.
        SCOPED_TRACE(text);
        const PSocketAddress address(text, 0, PSOCKET_FAMILY_BLUETOOTH);
        PSockaddrBuffer sa;
        EXPECT_EQ(address.ToSockaddr(sa), PSOCKET_ERR_ADDRESS);
        PSocket socket;
        EXPECT_EQ(socket.Connect(address), PSOCKET_ERR_ADDRESS);
    }
    // Neither IPv6 nor a family-less address converts.
    PSockaddrBuffer sa;
    EXPECT_EQ(PSocketAddress("fe80::1", 1302, PSOCKET_FAMILY_IPV6).ToSockaddr(sa), PSOCKET_ERR_ADDRESS);
    EXPECT_EQ(PSocketAddress("1.2.3.4", 1302, PSOCKET_FAMILY_NONE).ToSockaddr(sa), PSOCKET_ERR_ADDRESS);
}

TEST(BluetoothAddress, FirstGroupIsTheLeastSignificantByte) {
    // ToSockaddr can only succeed for Bluetooth in a build with BlueZ, so the layout checks are
    // skipped elsewhere. The malformed cases above fail in both builds and are not skipped.
    if (!PSocketHasBluetoothSupport()) GTEST_SKIP() << "built without BlueZ";
    // Port 263 (7 + 256) shows that only the low byte, 7, fits the one-byte channel. The
    // lower-case "0a" shows that hex digits are accepted in either case.
    const PSocketAddress address("01:02:03:04:05:0a", 7 + 256, PSOCKET_FAMILY_BLUETOOTH);
    PSockaddrBuffer sa;
    ASSERT_EQ(address.ToSockaddr(sa), PSOCKET_OK);
    uint8_t bytes[6];
    uint8_t channel = 0;
    // sockaddr_rc: family (2 bytes), bdaddr (6 bytes, least significant first), channel.
    std::memcpy(bytes, sa.bytes + 2, 6);
    std::memcpy(&channel, sa.bytes + 8, 1);
    // The groups land in memory in text order, so the first group is bdaddr's least significant
    // byte.
    const uint8_t expected[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x0A};
    EXPECT_EQ(std::memcmp(bytes, expected, 6), 0);
    EXPECT_EQ(channel, 7);  // the low 8 bits of the port

    // The round trip writes hex in upper case and returns only the channel as the port, so the 256
    // added above is lost.
    PSocketAddress back;
    ASSERT_EQ(back.FromSockaddr(sa), PSOCKET_OK);
    EXPECT_EQ(back.family, PSOCKET_FAMILY_BLUETOOTH);
    EXPECT_EQ(back.host, "01:02:03:04:05:0A");
    EXPECT_EQ(back.port, 7);
    EXPECT_FALSE(back.isAny);

    // An all-zero address sets isAny on construction. FromSockaddr sets it again from the bytes
    // while keeping the six zero groups as the host text.
    const PSocketAddress any("00:00:00:00:00:00", 0, PSOCKET_FAMILY_BLUETOOTH);
    EXPECT_TRUE(any.isAny);
    ASSERT_EQ(any.ToSockaddr(sa), PSOCKET_OK);
    ASSERT_EQ(back.FromSockaddr(sa), PSOCKET_OK);
    EXPECT_TRUE(back.isAny);
    EXPECT_EQ(back.host, "00:00:00:00:00:00");
}

TEST(BluetoothDevices, NoAdapterListsNothing) {
    // Both arrays start with a stale entry so that, on failure, the test can see they are emptied
    // rather than appended to.
    PStringArray addresses{"stale"}, names{"stale"};
    const int status = EnumBluetoothDevices(addresses, names);
    // Checked before the skip, so even a machine with devices confirms one name per address.
    EXPECT_EQ(addresses.Count(), names.Count());
    // Skipped rather than failed because only the empty answer is predictable.
    if (status == PSOCKET_OK) GTEST_SKIP() << "this machine knows Bluetooth devices";
    EXPECT_EQ(status, PSOCKET_ERR_NO_DEVICES);
    EXPECT_TRUE(addresses.IsEmpty());
    EXPECT_TRUE(names.IsEmpty());
}

TEST(BluetoothPort, OpenFailsWithItsTraces) {
    TraceCapture trace;
    // A port that was never opened still reports its fixed name and type.
    PDataPortBluetoothSocket unopened(0);
    EXPECT_EQ(PString(unopened.GetPortName()), "BluetoothDevice");
    EXPECT_EQ(unopened.GetPortType(), PDATAPORT_TYPE_BLUETOOTH_SOCKET);

    const bool sockets = KernelHasBluetoothSockets();
    struct Case {
        const char* identifier;
        uint32_t flags;
        const char* address;
        const char* secondLine;  // when the kernel has Bluetooth sockets
    };
    // Every case must give null and trace "Opening ..." first. Without Bluetooth sockets every
    // case stops at socket creation, with status 6 in BlueZ builds and 5 otherwise. With sockets,
    // only the five-group address has a fixed second line, its address refusal; the six-group rows
    // check only the first line.
    const Case cases[] = {
        {"bluetoothsocket://01:02:03:04:05", 0, "01:02:03:04:05",
         "Error initiating socket connection to 01:02:03:04:05. Status = 12.\n"},
        {"androidbluetooth://01:02:03:04:05:06", PDATAPORT_FLAG_ANDROID_BLUETOOTH, "01:02:03:04:05:06", nullptr},
        {"bluetoothsocket://01:02:03:04:05:06", 0, "01:02:03:04:05:06", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        trace.Clear();
        EXPECT_EQ(CreateDataPort(c.identifier, c.flags), nullptr);
        const auto lines = trace.Lines();
        ASSERT_GE(lines.size(), 2u) << trace.Joined();
        EXPECT_EQ(lines[0], PString(std::string("Opening Bluetooth socket connection ") + c.address + "...\n").str());
        if (!sockets) {
            EXPECT_EQ(lines[1], PString(PSocketHasBluetoothSupport() ? "Socket creation failed. Status = 6.\n"
                                                                     : "Socket creation failed. Status = 5.\n")
                                    .str());
        } else if (c.secondLine) {
            EXPECT_EQ(lines[1], PString(c.secondLine).str());
        }
    }
    // Without the flag the Android spelling is not an identifier at all.
    trace.Clear();
    // Without the flag the parser refuses this spelling, so no transport is reached and nothing is
    // traced, unlike the flagged row above.
    EXPECT_EQ(CreateDataPort("androidbluetooth://01:02:03:04:05:06", 0), nullptr);
    EXPECT_TRUE(trace.Lines().empty());
}
