// The last step of building a dialog from a fixed layout.
#pragma once

class wxDialog;

// Keeps the size the layout was made for, growing the dialog where the
// toolkit's font needs more room for the labels; lays it out and centres it.
void FitDialogAroundLayout(wxDialog& dialog);
