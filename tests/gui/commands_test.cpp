// Menus, buttons and the event table: every id reaches its handler.
#include <wx/filedlg.h>
#include <wx/menu.h>

#include <vector>

#include "app/gui/j2534_driver_debug_dialog.h"
#include "platform/usb/simbus/sim_usb_bus.h"
#include "tests/gui/frame_fixture.h"

namespace {

using Commands = StartedFrame;

// Each listed item must exist with its exact label, including the mnemonic and accelerator, plus
// its help text and its kind. Enable Debugging is the only check item listed.
TEST_F(Commands, MenuItemsCarryTheirLabelsAndHelp) {
    struct Item {
        int id;
        const char* label;
        const char* help;
        wxItemKind kind;
    } items[] = {
        {KvHwUtilFrame::ID_MENU_EXIT, "E&xit\tAlt+F4", "Exits the techlog viewer application", wxITEM_NORMAL},
        {KvHwUtilFrame::ID_MENU_ENABLE_DEBUGGING, "&Enable Debugging", "", wxITEM_CHECK},
        {KvHwUtilFrame::ID_MENU_SAVE_TECHLOG, "&Save Techlog", "", wxITEM_NORMAL},
        {KvHwUtilFrame::ID_MENU_CLEAR_DEBUG_INFO, "&Clear Debug Info", "", wxITEM_NORMAL},
        {KvHwUtilFrame::ID_MENU_J2534_DRIVER_DEBUGGING, "&J2534 Driver Debugging", "", wxITEM_NORMAL},
        {KvHwUtilFrame::ID_MENU_DOCK_LEFT, "Dock &Left", "Docks the window to the left side of the screen", wxITEM_NORMAL},
        {KvHwUtilFrame::ID_MENU_DOCK_BOTTOM_RIGHT, "Dock Bottom-Ri&ght",
         "Docks the window to the bottom-rightside of the screen", wxITEM_NORMAL},
        {KvHwUtilFrame::ID_MENU_ABOUT, "&About", "Shows copyright and other information about this software",
         wxITEM_NORMAL},
    };
    wxMenuBar* bar = frame->GetMenuBar();
    // Asserted first so the menu indices used below are valid.
    ASSERT_EQ(bar->GetMenuCount(), 4u);
    EXPECT_EQ(Utf8(bar->GetMenuLabel(0)), "&File");
    EXPECT_EQ(Utf8(bar->GetMenuLabel(1)), "&Debug");
    EXPECT_EQ(Utf8(bar->GetMenuLabel(2)), "&Window");
    EXPECT_EQ(Utf8(bar->GetMenuLabel(3)), "&Help");
    // The Window menu holds exactly eight items.
    EXPECT_EQ(bar->GetMenu(2)->GetMenuItemCount(), 8u);
    for (const Item& item : items) {
        wxMenuItem* menuItem = bar->FindItem(item.id);
        ASSERT_NE(menuItem, nullptr) << item.id;
        EXPECT_EQ(Utf8(menuItem->GetItemLabel()), item.label);
        EXPECT_EQ(Utf8(menuItem->GetHelp()), item.help);
        EXPECT_EQ(menuItem->GetKind(), item.kind) << item.label;
    }
}

// The flag is set directly, not through the menu, and UpdateUI must bring the mark in line each
// time: on, off, then on again.
TEST_F(Commands, EnableDebuggingCheckMarkFollowsTheFlag) {
    wxMenu* menu = nullptr;
    wxMenuItem* item = frame->GetMenuBar()->FindItem(KvHwUtilFrame::ID_MENU_ENABLE_DEBUGGING, &menu);
    ASSERT_NE(item, nullptr);
    for (bool enabled : {true, false, true}) {
        wxGetApp().SetDebuggingEnabled(enabled);
        menu->UpdateUI(frame);
        EXPECT_EQ(item->IsChecked(), enabled);
    }
}

// Each dock command takes a half or a quarter of the work area, using integer halves. For a width
// of 1921, left and right each get 960 pixels, starting at x and at x + 960.
TEST_F(Commands, DockCommandsTakeTheirPartOfTheWorkArea) {
    int x = 0, y = 0, w = 0, h = 0;
    wxClientDisplayRect(&x, &y, &w, &h);
    struct Dock {
        int id;
        wxRect expected;
    } docks[] = {
        {KvHwUtilFrame::ID_MENU_DOCK_LEFT, {x, y, w / 2, h}},
        {KvHwUtilFrame::ID_MENU_DOCK_RIGHT, {x + w / 2, y, w / 2, h}},
        {KvHwUtilFrame::ID_MENU_DOCK_TOP, {x, y, w, h / 2}},
        {KvHwUtilFrame::ID_MENU_DOCK_BOTTOM, {x, y + h / 2, w, h / 2}},
        {KvHwUtilFrame::ID_MENU_DOCK_TOP_LEFT, {x, y, w / 2, h / 2}},
        {KvHwUtilFrame::ID_MENU_DOCK_TOP_RIGHT, {x + w / 2, y, w / 2, h / 2}},
        {KvHwUtilFrame::ID_MENU_DOCK_BOTTOM_LEFT, {x, y + h / 2, w / 2, h / 2}},
        {KvHwUtilFrame::ID_MENU_DOCK_BOTTOM_RIGHT, {x + w / 2, y + h / 2, w / 2, h / 2}},
    };
    for (const Dock& dock : docks) {
        frame->SetSize(x + 10, y + 10, 300, 200);  // somewhere else first
        // The assert stops the loop when no handler took the command, so a missing event-table
        // entry fails here.
        ASSERT_TRUE(frame->ProcessCommand(dock.id));
        const wxRect r = frame->GetRect();
        EXPECT_EQ(r, dock.expected) << dock.id << ": got " << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
}

// Every button must exist by id, carry its label and be enabled, but only rows with a line are
// pressed. The empty simulated USB bus replaces the backends for the whole test, so the
// firmware-version press finds no device and writes its failure line.
TEST_F(Commands, ButtonsReachTheirHandlers) {
    struct Button {
        int id;
        const char* label;
        // What the press writes; null: the command has tests of its own and
        // is not pressed here.
        const char* line;
    } buttons[] = {
        {KvHwUtilFrame::ID_FLASH_FIRMWARE, "Flash Firmware", nullptr},
        // No device is plugged in here (firmware_version_button_test.cpp has one).
        {KvHwUtilFrame::ID_READ_FIRMWARE_VERSION, "Read Firmware Version", "Failed to get firmware version!"},
        {KvHwUtilFrame::ID_READ_PORT_VOLTAGES, "Read Port Voltages", nullptr},
        {KvHwUtilFrame::ID_CONFIGURE_SENSORS, "Configure Sensors", nullptr},
        {KvHwUtilFrame::ID_DIAGNOSTICS, "Diagnostics", nullptr},
    };
    kvusb::SimUsbBus emptyBus;
    kvusb::ScopedUsbBackends noDevices({&emptyBus.Backend()});
    for (const Button& button : buttons) {
        auto* control = dynamic_cast<wxButton*>(wxWindow::FindWindowById(button.id, frame));
        ASSERT_NE(control, nullptr) << button.label;
        EXPECT_EQ(Utf8(control->GetLabel()), button.label);
        EXPECT_TRUE(control->IsEnabled()) << button.label;
        if (!button.line) continue;
        (void)Shown();
        EXPECT_NO_MODAL_DIALOG(Click(button.id));
        // The press must produce exactly one stamped line and nothing more.
        EXPECT_EQ(Utf8(frame->GetPendingOutput()), std::string("[23:59:59.999] ") + button.line + "\n");
    }
}

// Enable Debugging toggles: the first press reports enabled and the third reports disabled, with a
// clear between them. Only the text after the stamp is matched.
TEST_F(Commands, DebugMenuCommandsReachTheirHandlers) {
    for (auto [id, line] : std::vector<std::pair<int, const char*>>{
             {KvHwUtilFrame::ID_MENU_ENABLE_DEBUGGING, "Debugging enabled."},
             {KvHwUtilFrame::ID_MENU_CLEAR_DEBUG_INFO, "Debug info cleared."},
             {KvHwUtilFrame::ID_MENU_ENABLE_DEBUGGING, "Debugging disabled."}}) {
        (void)Shown();
        ASSERT_TRUE(frame->ProcessCommand(id));
        const std::string pending = Utf8(frame->GetPendingOutput());
        EXPECT_NE(pending.find(std::string("] ") + line), std::string::npos) << pending;
    }
    // Save Techlog asks for a file; cancelled, it writes nothing.
    (void)Shown();
    // The file dialog is answered with Cancel, after which no output may appear.
    wxTEST_DIALOG(ASSERT_TRUE(frame->ProcessCommand(KvHwUtilFrame::ID_MENU_SAVE_TECHLOG)),
                  wxExpectModal<wxFileDialog>(wxString(), wxID_CANCEL));
    EXPECT_TRUE(frame->GetPendingOutput().empty());

    (void)Shown();
    wxTEST_DIALOG(ASSERT_TRUE(frame->ProcessCommand(KvHwUtilFrame::ID_MENU_J2534_DRIVER_DEBUGGING)),
                  wxExpectDismissableModal<J2534DriverDebugOptionsDialog>(wxID_CANCEL));
    EXPECT_TRUE(frame->GetPendingOutput().empty());
}

// SetAboutBoxFunction captures the about information instead of showing a box, and exactly one
// call proves the command reached it. The web site's description must equal its address.
TEST_F(Commands, AboutShowsProductVersionNoticeAndWebAddress) {
    int shown = 0;
    wxAboutDialogInfo seen;
    frame->SetAboutBoxFunction([&](const wxAboutDialogInfo& info) {
        ++shown;
        seen = info;
    });
    ASSERT_TRUE(frame->ProcessCommand(KvHwUtilFrame::ID_MENU_ABOUT));
    ASSERT_EQ(shown, 1);
    EXPECT_EQ(Utf8(seen.GetName()), "Korvane Hardware Utility");
    EXPECT_EQ(Utf8(seen.GetVersion()), "Version 1.6.11 (Build 7160)");
    EXPECT_FALSE(seen.GetCopyright().empty());
    EXPECT_TRUE(seen.HasWebSite());
    EXPECT_EQ(seen.GetWebSiteURL(), seen.GetWebSiteDescription());
    // The program's own icon, in the box and on the window (not the
    // toolkit's broken-image stand-in).
    ASSERT_TRUE(seen.HasIcon());
    EXPECT_TRUE(seen.GetIcon().IsOk());
    EXPECT_EQ(seen.GetIcon().GetWidth(), 48);
    // The frame carries exactly one icon, and it must be valid.
    ASSERT_EQ(frame->GetIcons().GetIconCount(), 1u);
    EXPECT_TRUE(frame->GetIcons().GetIconByIndex(0).IsOk());
}

// Exit only schedules the frame's deletion, so frame is still valid when the check reads it.
TEST_F(Commands, ExitClosesTheFrame) {
    ASSERT_TRUE(frame->ProcessCommand(KvHwUtilFrame::ID_MENU_EXIT));
    EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
}

}  // namespace
