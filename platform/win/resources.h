// The resources of a module: its dialog templates, bitmaps, icons and
// strings. A module that has resources exports them with
//
//   SD_MODULE_RESOURCES { static const ResourceSet set{...}; return &set; }
//
// and whoever holds its instance handle finds them (library.h).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/window_table.h"
#include "platform/win/window_types.h"

namespace platform::win {

// A control of a dialog template. Positions and sizes are dialog units.
struct DialogControl {
  int id = -1;  // -1: a control nobody addresses (IDC_STATIC)
  ControlKind kind = ControlKind::Text;
  std::string text;
  int x = 0, y = 0, cx = 0, cy = 0;
  bool hidden = false;
  bool disabled = false;
  ResourceId bitmap = 0;  // ControlKind::Bitmap: the bitmap resource shown
};

struct DialogTemplate {
  ResourceId id = 0;
  std::string caption;
  int cx = 0, cy = 0;
  std::string font;
  int pointSize = 8;
  std::vector<DialogControl> controls;
};

// File images kept whole: a bitmap as a BMP file, an icon group as an ICO file.
struct BitmapResource {
  ResourceId id = 0;
  std::span<const BYTE> data;
};
struct IconResource {
  ResourceId id = 0;
  std::span<const BYTE> data;
};
struct StringResource {
  ResourceId id = 0;
  std::string_view text;  // UTF-8
};

struct ResourceSet {
  WORD language = 0;  // a language id, e.g. 0x0407 German (Germany)
  std::vector<DialogTemplate> dialogs;
  std::vector<BitmapResource> bitmaps;
  std::vector<IconResource> icons;
  std::vector<StringResource> strings;

  const DialogTemplate* dialog(ResourceId id) const;
  const BitmapResource* bitmap(ResourceId id) const;
  const IconResource* icon(ResourceId id) const;
  const StringResource* string(ResourceId id) const;
};

inline constexpr const char* kModuleResourcesName = "sdModuleResources";
using ModuleResourcesFn = const ResourceSet* (*)();

}  // namespace platform::win

#define SD_MODULE_RESOURCES \
  extern "C" __attribute__((visibility("default"))) const ::platform::win::ResourceSet* sdModuleResources()
