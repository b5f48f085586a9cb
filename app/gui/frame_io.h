// The GUI's OutputSink and Prompter: the frame's output window and message
// boxes, for commands written in the operations layer.
#pragma once

#include "app/operations/output_sink.h"

class KvHwUtilFrame;

class FrameOutputSink : public OutputSink {
public:
    explicit FrameOutputSink(KvHwUtilFrame& frame) : m_Frame(frame) {}
    void AppendOutput(const PString& message) override;

private:
    KvHwUtilFrame& m_Frame;
};

// wxMessageBox with the frame as parent, centred.
class MessageBoxPrompter : public Prompter {
public:
    explicit MessageBoxPrompter(KvHwUtilFrame& frame) : m_Frame(frame) {}
    bool AskYesNo(const PString& message, const PString& caption, PromptIcon icon) override;
    void ShowMessage(const PString& message, const PString& caption, PromptIcon icon) override;

private:
    KvHwUtilFrame& m_Frame;
};
