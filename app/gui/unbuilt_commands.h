// Commands whose handlers are placeholders in this build.  A placeholder
// declares itself with KVHW_COMMAND_NOT_BUILT in its frame_<topic>_stub.cpp:
// that defines the handler (it names itself in the output window if reached
// another way) and registers the button's id, and the frame disables the
// buttons registered.  Replacing the line with the real handler enables the
// button; nothing else needs to change.
#pragma once

#include <vector>

struct UnbuiltCommandRegistration {
    explicit UnbuiltCommandRegistration(int id);
};

// The ids registered, in no particular order.
const std::vector<int>& UnbuiltCommandIds();

#define KVHW_COMMAND_NOT_BUILT(Handler, Id, Label)                                                   \
    void KvHwUtilFrame::Handler(wxCommandEvent&) { ReportNotAvailable(wxGetTranslation(Label)); }    \
    static const UnbuiltCommandRegistration kUnbuilt_##Handler { KvHwUtilFrame::Id }
