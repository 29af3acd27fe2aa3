// The base of a property page: a dialog laid out from a template in dialog
// units, put into the property frame when the page is activated.
#pragma once

#include <string>
#include <vector>

#include "platform/com/interfaces.h"
#include "platform/com/server.h"
#include "platform/com/units.h"
#include "platform/com/window.h"

namespace platform::com {

struct DialogItem {
  int id;
  std::string className;  // "STATIC", ...
  std::string text;
  int x, y, cx, cy;       // dialog units
};

struct DialogTemplate {
  int cx = 0, cy = 0;  // dialog units
  std::string font;
  int pointSize = 8;
  std::vector<DialogItem> items;
};

class PropertyPageBase : public CountedObject, public IPropertyPage, public WindowHandler {
 public:
  PropertyPageBase(ModuleCounter& module, DialogTemplate dialog, std::string caption);

  HRESULT QueryInterface(const IID& iid, void** out) override;
  ULONG AddRef() override { return addRef(); }
  ULONG Release() override;

  HRESULT SetObjects(ULONG count, IUnknown** objects) override;
  HRESULT GetPageInfo(PROPPAGEINFO* info) override;
  HRESULT Activate(Window* parent, const Rect* rect, BOOL modal) override;
  HRESULT Deactivate() override;
  HRESULT Show(UINT cmdShow) override;
  HRESULT IsPageDirty() override;
  // Runs the page's data exchange, which moves its controls' values into the objects.
  HRESULT Apply() override;

  void onDestroy(Window& window) override;
  const std::vector<ComPtr<IUnknown>>& objects() const { return objects_; }

 protected:
  // The page's data exchange; the default does only the post-processing step.
  virtual void DoDataExchange() {}

 private:
  DialogTemplate template_;
  std::string caption_;
  std::vector<ComPtr<IUnknown>> objects_;
  Window* dialog_ = nullptr;
  Window* parent_ = nullptr;
  bool dirty_ = false;
};

}  // namespace platform::com
