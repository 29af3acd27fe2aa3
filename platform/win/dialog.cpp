/*
 * Turns a dialog template into records of the window table and sends the messages that drive the
 * dialog. createDialogParam() finds the template in the module's resources and passes it to
 * createDialogIndirectParam(), which creates the windows and calls the dialog procedure;
 * clickButton() later sends that dialog a button's command.
 */
#include "platform/win/dialog.h"

#include "platform/win/errors.h"
#include "platform/win/library.h"
#include "platform/win/window_api.h"
#include "platform/win/window_table.h"

namespace platform::win {

HWND createDialogIndirectParam(HINSTANCE instance, const DialogTemplate& dialog, HWND parent, DLGPROC proc,
                               LPARAM param) {
  WindowTable& table = WindowTable::instance();
  WindowRecord d;
  d.kind = ControlKind::Dialog;
  d.windowClass = kDialogClass;
  d.text = dialog.caption;
  d.id = dialog.id;
  d.parent = parent;
  d.dialogProc = proc;
  d.instance = instance;
  d.cx = dialog.cx;
  d.cy = dialog.cy;
  // Created before its controls, which need the handle as their parent.
  HWND hDlg = table.create(std::move(d));
  for (const DialogControl& c : dialog.controls) {
    WindowRecord r;
    r.kind = c.kind;
    // Both push button kinds share one class; r.kind keeps them apart.
    r.windowClass = c.kind == ControlKind::PushButton || c.kind == ControlKind::DefPushButton ? "Button" : "Static";
    r.text = c.text;
    r.id = c.id;
    r.parent = hDlg;
    r.enabled = !c.disabled;
    r.visible = !c.hidden;
    r.instance = instance;
    r.bitmap = c.bitmap;
    r.x = c.x;
    r.y = c.y;
    r.cx = c.cx;
    r.cy = c.cy;
    table.create(std::move(r));
  }
  // Comes last so the procedure finds the controls in place; its result is not used.
  if (proc) proc(hDlg, WM_INITDIALOG, 0, param);
  return hDlg;
}

HWND createDialogParam(HINSTANCE instance, ResourceId templateId, HWND parent, DLGPROC proc, LPARAM param) {
  const ResourceSet* set = resourcesOf(instance);
  const DialogTemplate* t = set ? set->dialog(templateId) : nullptr;
  if (!t) {
    setLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return createDialogIndirectParam(instance, *t, parent, proc, param);
}

LRESULT clickButton(HWND dialog, int id) {
  HWND button = getDlgItem(dialog, id);
  // A dialog may itself answer 0, so 0 does not prove the click was dropped.
  if (!button || !isWindowEnabled(button) || !isWindowVisible(button)) return 0;
  return sendMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                     static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(button)));
}

}  // namespace platform::win
