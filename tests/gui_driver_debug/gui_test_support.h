// Support for the driver debug dialog tests: modal-dialog expectations that
// report through GoogleTest, and helpers to reach the dialog's controls.
#pragma once

#include <gtest/gtest.h>

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/window.h>

#include <string>

#include <wx/testing.h>

// Unexpected or missing dialogs fail the running test instead of asserting.
class GTestModalHook : public wxTestingModalHook {
public:
    GTestModalHook(const char* file, int line, const char* func) : wxTestingModalHook(file, line, func) {}

protected:
    void ReportFailure(const wxString& msg) override { ADD_FAILURE() << msg.utf8_str(); }
};
#undef wxTEST_DIALOG_HOOK_CLASS
#define wxTEST_DIALOG_HOOK_CLASS GTestModalHook

// A message box with exactly this text and caption, answered with answer.
class ExpectMessage : public wxExpectModalBase<wxMessageDialog, ExpectMessage> {
public:
    ExpectMessage(const wxString& message, const wxString& caption, int answer, long style)
        : m_Message(message), m_Caption(caption), m_Answer(answer), m_Style(style) {}

protected:
    int OnInvoked(wxMessageDialog* dlg) const override {
        EXPECT_EQ(std::string(dlg->GetMessage().utf8_str()), std::string(m_Message.utf8_str()));
        EXPECT_EQ(std::string(dlg->GetTitle().utf8_str()), std::string(m_Caption.utf8_str()));
        EXPECT_EQ(dlg->GetMessageDialogStyle() & m_Style, m_Style);
        return m_Answer;
    }
    wxString GetDefaultDescription() const override { return "message box \"" + m_Caption + "\""; }

private:
    wxString m_Message;
    wxString m_Caption;
    int m_Answer;
    long m_Style;
};

// Runs code and fails the test if it shows any modal dialog.
#define EXPECT_NO_MODAL_DIALOG(code)                                 \
    {                                                                \
        GTestModalHook wx_hook_none(__FILE__, __LINE__, __func__);   \
        code;                                                        \
        wx_hook_none.CheckUnmetExpectations();                       \
    }

template <typename T>
T* FindControl(wxWindow* parent, int id) {
    wxWindow* w = wxWindow::FindWindowById(id, parent);
    T* control = dynamic_cast<T*>(w);
    EXPECT_NE(control, nullptr) << "no control with id " << id;
    return control;
}
