/*
 * Each axis keeps the larger of the current and best size, so the dialog never shrinks here.
 */
#include "app/gui/dialog_layout.h"

#include <wx/dialog.h>

void FitDialogAroundLayout(wxDialog& dialog) {
    wxSize size = dialog.GetSize();
    size.IncTo(dialog.GetBestSize());
    dialog.SetSize(size);
    dialog.Layout();
    dialog.Centre(wxBOTH);
}
