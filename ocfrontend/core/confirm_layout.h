// The confirmation dialog's buttons by mode: which show and where, all at
// y = 63. OK and Yes answer 1 (and share their Tag), No 2, Cancel 0.
#pragma once

#include <optional>
#include <vector>

namespace ferrox {

inline constexpr int kConfirmButtonTop = 63;

struct ConfirmButton {
  const char* name;
  int tag;
  bool visible;
  int left;  // when visible
};

// The four buttons for modes 1, 2 and 3; nullopt for any other mode, which
// leaves the last layout as it was.
std::optional<std::vector<ConfirmButton>> ConfirmLayout(int mode);

}  // namespace ferrox
