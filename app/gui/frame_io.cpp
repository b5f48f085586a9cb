#include "app/gui/frame_io.h"

#include <wx/msgdlg.h>

#include "app/gui/kvhwutil_frame.h"
#include "app/gui/wx_text.h"

namespace {

long IconStyle(PromptIcon icon) {
    switch (icon) {
        case PromptIcon::Error: return wxICON_ERROR;
        case PromptIcon::Exclamation: return wxICON_EXCLAMATION;
        case PromptIcon::Question: return wxICON_QUESTION;
        case PromptIcon::Information: break;
    }
    return wxICON_INFORMATION;
}

}  // namespace

void FrameOutputSink::AppendOutput(const PString& message) { m_Frame.AppendOutput(ToWx(message)); }

bool MessageBoxPrompter::AskYesNo(const PString& message, const PString& caption, PromptIcon icon) {
    return wxMessageBox(ToWx(message), ToWx(caption), wxYES_NO | wxCENTRE | IconStyle(icon), m_Parent) == wxYES;
}

void MessageBoxPrompter::ShowMessage(const PString& message, const PString& caption, PromptIcon icon) {
    wxMessageBox(ToWx(message), ToWx(caption), wxOK | wxCENTRE | IconStyle(icon), m_Parent);
}
