/*
 * A page keeps the objects it was given and, while active, a dialog window created as a child of
 * the caller's window. Activate builds that dialog and its items from the template, and Deactivate
 * destroys it. dialog_ tells whether the page is active, and it is cleared together with parent_
 * on both ways out, Deactivate and onDestroy.
 */
#include "platform/com/property_page.h"

namespace platform::com {

PropertyPageBase::PropertyPageBase(ModuleCounter& module, DialogTemplate dialog, std::string caption)
    : CountedObject(module), template_(std::move(dialog)), caption_(std::move(caption)) {}

HRESULT PropertyPageBase::QueryInterface(const IID& iid, void** out) {
  return answerQuery(static_cast<IPropertyPage*>(this), IID_IPropertyPage, iid, out);
}

ULONG PropertyPageBase::Release() {
  // The dialog has this page as its handler, so it must be destroyed before the page is.
  return release([this] {
    Deactivate();
    objects_.clear();
  });
}

HRESULT PropertyPageBase::SetObjects(ULONG count, IUnknown** objects) {
  if (count && !objects) return E_POINTER;
  objects_.clear();
  for (ULONG i = 0; i < count; ++i) {
    // A null entry ends the call with the entries before it already held.
    if (!objects[i]) return E_POINTER;
    objects[i]->AddRef();
    objects_.emplace_back(objects[i]);
  }
  return S_OK;
}

HRESULT PropertyPageBase::GetPageInfo(PROPPAGEINFO* info) {
  if (!info) return E_POINTER;
  Rect r = dialogUnitsToPixels(0, 0, template_.cx, template_.cy);
  info->title = caption_;
  info->cx = r.width();
  info->cy = r.height();
  return S_OK;
}

HRESULT PropertyPageBase::Activate(Window* parent, const Rect* rect, BOOL) {
  if (!parent) return E_POINTER;
  if (dialog_) return E_UNEXPECTED;
  Rect size = dialogUnitsToPixels(0, 0, template_.cx, template_.cy);
  // Only the corner of rect is used; the size comes from the template. A page of 300 by 200 pixels
  // put at (10, 20) spans 10 to 310 and 20 to 220.
  Rect at = rect ? Rect{rect->left, rect->top, rect->left + size.width(), rect->top + size.height()} : size;
  dialog_ = parent->createChild(at, WS_CHILD | WS_VISIBLE, 0, this, "DIALOG", caption_);
  if (!dialog_) return E_FAIL;
  parent_ = parent;
  // The items get no handler of their own; only the dialog names this page.
  for (const DialogItem& item : template_.items)
    dialog_->createChild(dialogUnitsToPixels(item.x, item.y, item.cx, item.cy), WS_CHILD | WS_VISIBLE, item.id,
                         nullptr, item.className, item.text);
  return S_OK;
}

HRESULT PropertyPageBase::Deactivate() {
  if (dialog_ && parent_) parent_->destroyChild(dialog_);
  dialog_ = nullptr;
  parent_ = nullptr;
  return S_OK;
}

HRESULT PropertyPageBase::Show(UINT cmdShow) {
  if (!dialog_) return E_UNEXPECTED;
  dialog_->show(cmdShow != 0);
  return S_OK;
}

HRESULT PropertyPageBase::IsPageDirty() { return dirty_ ? S_OK : S_FALSE; }

HRESULT PropertyPageBase::Apply() {
  DoDataExchange();
  dirty_ = false;
  return S_OK;
}

void PropertyPageBase::onDestroy(Window& window) {
  // After this, a later Deactivate finds no dialog and does not ask the parent to destroy it
  // again.
  if (&window == dialog_) {
    dialog_ = nullptr;
    parent_ = nullptr;
  }
}

}  // namespace platform::com
