// Dump OBD-II Info pressed against a simulated device on the simulated USB
// bus: the unchanged device search finds it and the VIN reaches the window.
#include <wx/testing.h>

#include "app/operations/simulated_device.h"
#include "tests/gui/frame_fixture.h"

namespace {

class ObdButton : public StartedFrame {};

TEST_F(ObdButton, ReadsTheSimulatedVehiclesVin) {
    std::string error;
    auto device = AttachSimulatedDevice("", SimulatedUsbTransport::Bulk, &error);
    ASSERT_NE(device, nullptr) << error;
    (void)Shown();
    EXPECT_NO_MODAL_DIALOG(Click(KvHwUtilFrame::ID_DUMP_OBD_INFO));
    const std::string text = Shown();
    EXPECT_NE(text.find("] Opening Korvane OBD-II Interface...\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] 11-bit CAN success\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] Received 17 character VIN from module 7E8: "), std::string::npos) << text;
}

}  // namespace
