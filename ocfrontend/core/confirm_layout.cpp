/*
 * Maps a dialog mode to a fixed table of the same four buttons in the same order, hidden ones
 * included, so a caller can switch those off as well as place the visible ones.
 */
#include "ocfrontend/core/confirm_layout.h"

namespace ferrox {

std::optional<std::vector<ConfirmButton>> ConfirmLayout(int mode) {
  switch (mode) {
    case 1:
      return std::vector<ConfirmButton>{
          {"imgOK", 1, true, 218}, {"imgCancel", 0, true, 271}, {"imgYes", 1, false, 0}, {"imgNo", 2, false, 0}};
    case 2:
      return std::vector<ConfirmButton>{
          {"imgOK", 1, false, 0}, {"imgCancel", 0, true, 271}, {"imgYes", 1, true, 165}, {"imgNo", 2, true, 218}};
    case 3:
      return std::vector<ConfirmButton>{
          {"imgOK", 1, false, 0}, {"imgCancel", 0, false, 0}, {"imgYes", 1, true, 218}, {"imgNo", 2, true, 271}};
    default:
      return std::nullopt;
  }
}

}  // namespace ferrox
