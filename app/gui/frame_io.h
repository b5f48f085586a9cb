// The GUI's OutputSink and Prompter: the frame's output window and message
// boxes, for commands written in the operations layer.
#pragma once

#include "app/operations/output_sink.h"

class KvHwUtilFrame;
class wxWindow;

// Lets the window system repaint and the output window's flush timer fire
// while an operation runs on the GUI thread (every operation does, and waits
// for its device there).  Only window and timer events are handled: clicks
// and keys wait until the operation is over, as they would without this, so
// no second command can start in the middle of one.  Does nothing when
// called from inside itself.
void LetWindowsCatchUp();

// The output window as an operation's sink: each line is queued for the next
// flush, and the window gets a chance to show it.
class FrameOutputSink : public OutputSink {
public:
    explicit FrameOutputSink(KvHwUtilFrame& frame) : m_Frame(frame) {}
    void AppendOutput(const PString& message) override;

private:
    KvHwUtilFrame& m_Frame;
};

// wxMessageBox centred over a window (the frame, or a dialog for its own
// questions).  The operations layer has translated the texts already.
class MessageBoxPrompter : public Prompter {
public:
    explicit MessageBoxPrompter(wxWindow* parent) : m_Parent(parent) {}
    bool AskYesNo(const PString& message, const PString& caption, PromptIcon icon) override;
    void ShowMessage(const PString& message, const PString& caption, PromptIcon icon) override;

private:
    wxWindow* m_Parent;
};
