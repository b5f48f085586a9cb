/*
 * Connects the operations layer to the GUI. An output line is handed to the frame, and then the
 * event loop yields for window and timer events only, so the window repaints and flushes.
 * Questions and notices become wxMessageBox calls over the stored parent, with the icon mapped
 * from PromptIcon.
 */
#include "app/gui/frame_io.h"

#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>

#include <memory>

#include "app/gui/kvhwutil_frame.h"
#include "app/gui/wx_text.h"

namespace {

// Information, and any value outside the listed enumerators, falls through to wxICON_INFORMATION.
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

void LetWindowsCatchUp() {
    static bool catchingUp = false;
    // The static flag stays set for the whole yield, so a nested call returns at once.
    if (catchingUp || !wxTheApp || !wxIsMainThread()) return;
    catchingUp = true;
    // Outside the main loop (start-up, tests) a loop made for the purpose
    // does the same.
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    // Owns the loop only when it had to be made here; it is destroyed when the function returns.
    std::unique_ptr<wxEventLoopBase> temporary;
    if (!loop && wxTheApp->GetTraits()) {
        temporary.reset(wxTheApp->GetTraits()->CreateEventLoop());
        loop = temporary.get();
    }
    if (loop) loop->YieldFor(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_TIMER);
    catchingUp = false;
}

void FrameOutputSink::AppendOutput(const PString& message) {
    m_Frame.AppendOutput(ToWx(message));
    LetWindowsCatchUp();
}

bool MessageBoxPrompter::AskYesNo(const PString& message, const PString& caption, PromptIcon icon) {
    // Any answer but Yes yields false.
    return wxMessageBox(ToWx(message), ToWx(caption), wxYES_NO | wxCENTRE | IconStyle(icon), m_Parent) == wxYES;
}

void MessageBoxPrompter::ShowMessage(const PString& message, const PString& caption, PromptIcon icon) {
    wxMessageBox(ToWx(message), ToWx(caption), wxOK | wxCENTRE | IconStyle(icon), m_Parent);
}
