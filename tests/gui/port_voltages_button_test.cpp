// Read Port Voltages pressed against a simulated device on the simulated USB
// bus (as `kvhwutil --simulate` has it): the readings line reaches the window.
#include <wx/testing.h>

#include "app/operations/simulated_device.h"
#include "tests/gui/frame_fixture.h"

namespace {

class PortVoltagesButton : public StartedFrame {};

TEST_F(PortVoltagesButton, ShowsTheSimulatedDevicesReadings) {
    std::string error;
    auto device = AttachSimulatedDevice("", SimulatedUsbTransport::Bulk, &error);
    ASSERT_NE(device, nullptr) << error;
    (void)Shown();
    EXPECT_NO_MODAL_DIALOG(Click(KvHwUtilFrame::ID_READ_PORT_VOLTAGES));
    EXPECT_EQ(Utf8(frame->GetPendingOutput()),
              "[23:59:59.999] Port voltage readings: 12.48  5.02  3.30  -4.98  0.00\n");
}

}  // namespace
