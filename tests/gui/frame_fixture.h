// A started application: OnInit has run and its main frame is up, with a
// fixed clock for the time stamps and the flush interval.
#pragma once

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/stc/stc.h>
#include <wx/utils.h>

#include <cstdlib>
#include <string>

#include "app/gui/kvhwutil_app.h"
#include "app/gui/kvhwutil_frame.h"
#include "tests/gui_driver_debug/gui_test_support.h"

inline constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;
inline constexpr int64_t kLocalMidnight = 20434LL * kDayMs;

inline std::string Utf8(const wxString& s) { return std::string(s.utf8_str()); }

class StartedFrame : public ::testing::Test {
protected:
    void SetUp() override {
        EXPECT_NO_MODAL_DIALOG(ASSERT_TRUE(wxGetApp().OnInit()));
        frame = wxGetApp().GetMainFrame();
        ASSERT_NE(frame, nullptr);
        output = frame->GetOutputWindow();
        frame->SetClock([this] { return now; });
    }
    void TearDown() override {
        wxGetApp().SetDebuggingEnabled(false);
        wxGetApp().ClearDebugInfo();
        if (frame && !frame->IsBeingDeleted()) frame->Destroy();
        wxGetApp().ProcessIdle();  // deletes the destroyed frames
    }

    // Shows everything queued, as the next idle flush would.
    std::string Shown() {
        frame->FlushOutput();
        return Utf8(output->GetText());
    }

    // Sends a button's click from the button itself, as a user's press does.
    void Click(int id) {
        auto* button = dynamic_cast<wxButton*>(wxWindow::FindWindowById(id, frame));
        ASSERT_NE(button, nullptr) << "no button " << id;
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    }

    // Pictures for a person to look at go to KVHW_GUI_SCREENSHOT_DIR; none
    // are taken when it is not set.
    static const char* ScreenshotFolder() { return std::getenv("KVHW_GUI_SCREENSHOT_DIR"); }

    // What the screen shows where `window` is, as it is now (no events are
    // let through: safe in the middle of an operation).
    static void SaveScreenOf(wxWindow* window, const char* name) {
        const char* folder = ScreenshotFolder();
        if (!folder) return;
        const wxRect rect = window->GetScreenRect();
        wxScreenDC screen;
        wxBitmap picture(rect.GetSize());
        wxMemoryDC memory(picture);
        memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
        memory.SelectObject(wxNullBitmap);
        picture.SaveFile(wxString(folder) + "/" + name + ".png", wxBITMAP_TYPE_PNG);
    }

    // A picture of `window`'s part of the screen (the frame when null) once
    // it has painted, with `onTop` (else `window`) raised, so a dialog over
    // the frame shows.
    void Screenshot(const char* name, wxWindow* window = nullptr, wxWindow* onTop = nullptr) {
        if (!ScreenshotFolder()) return;
        if (!window) window = frame;
        (onTop ? onTop : window)->Raise();
        window->Refresh();
        for (int i = 0; i < 50; ++i) {
            wxYield();
            wxMilliSleep(10);
        }
        SaveScreenOf(window, name);
    }

    int64_t now = kLocalMidnight - 1;
    KvHwUtilFrame* frame = nullptr;
    wxStyledTextCtrl* output = nullptr;
};
