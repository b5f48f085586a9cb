// The advice on a failure line: the dialout group and the udev rules for a
// device the user may not open, --simulate when nothing was found at all.
#include <gtest/gtest.h>

#include <string>

#include "app/operations/device_open.h"

namespace {

TEST(DeviceOpenFailureHint, AdviceFitsTheReason) {
    struct Case {
        DataPortOpenFailure kind;
        bool lost;
        bool nothingFound;
        const char* advice;  // "" for none
    } cases[] = {
        {DataPortOpenFailure::PermissionDenied, false, false, "dialout group"},
        {DataPortOpenFailure::PermissionDenied, false, true, "kvhw install-udev-rules"},
        {DataPortOpenFailure::Busy, false, false, "other program"},
        {DataPortOpenFailure::None, false, true, "--simulate"},
        {DataPortOpenFailure::Other, true, false, "The device closed the connection."},
        {DataPortOpenFailure::Refused, false, false, ""},
        {DataPortOpenFailure::NotFound, false, false, ""},
    };
    for (const Case& c : cases) {
        const std::string hint = DeviceOpenFailureHint(c.kind, c.lost, c.nothingFound).ToStdString();
        if (*c.advice == '\0')
            EXPECT_EQ(hint, "") << static_cast<int>(c.kind);
        else
            EXPECT_NE(hint.find(c.advice), std::string::npos) << hint;
    }
}

}  // namespace
