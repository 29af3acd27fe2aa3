// Dialogs made from templates: the dialog and each control become windows
// of the window table, and the dialog procedure gets WM_INITDIALOG. A view
// (qt_dialog_view.h) may show the dialog; without one it still works, which
// is how the tests drive it.
#pragma once

#include "platform/win/resources.h"
#include "platform/win/window_types.h"

namespace platform::win {

// CreateDialogIndirectParam. The dialog starts visible, its controls as the
// template says.
HWND createDialogIndirectParam(HINSTANCE instance, const DialogTemplate& dialog, HWND parent, DLGPROC proc,
                               LPARAM param);
// CreateDialogParam: the template from the module's resources; null with
// ERROR_RESOURCE_NAME_NOT_FOUND when there is none.
HWND createDialogParam(HINSTANCE instance, ResourceId templateId, HWND parent, DLGPROC proc, LPARAM param);

// What clicking an enabled push button sends its dialog: WM_COMMAND with
// the button's id and BN_CLICKED, and the button. A disabled or hidden
// button sends nothing (0).
LRESULT clickButton(HWND dialog, int id);

}  // namespace platform::win
