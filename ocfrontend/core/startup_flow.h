// The main window's start-up between its texts and its shape: AFerrox loaded
// and its four identification exports bound, the board and BIOS checked
// against the supported boards, the other 24 exports bound, then loadgauge
// and Chimebox loaded. A refusal is shown through the view, and the start
// goes no further: no other export is bound, no other library loaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ocfrontend/core/board_check.h"
#include "ocfrontend/core/libraries.h"
#include "ocfrontend/core/preset_flow.h"
#include "ocfrontend/core/timer.h"

namespace ferrox {

// How long a refused board's reason stays before the program ends.
inline constexpr unsigned kRefusalShownMs = 1000;

class StartupView {
 public:
  virtual ~StartupView() = default;
  // The class library's plain box with OK, captioned with the program's title.
  virtual void ShowPlainBox(const std::string& text) = 0;
  // The system's box with OK.
  virtual void ShowSystemBox(const std::string& caption, const std::string& text) = 0;
  // The refusal in the countdown window (its Tip and CountDownStatus,
  // repainted); false when the program started without one.
  virtual bool ShowRefusal(const std::string& message, const std::string& closing) = 0;
  // A box captioned with the program's title that closes itself after `ms`.
  virtual void ShowTimedBox(const std::string& text, unsigned ms) = 0;
  // A start-up milestone for a developer or a test.
  virtual void Note(const std::string& line) = 0;
};

class StartupFlow {
 public:
  // `texts` are the window's, already looked up; `boardList` is the window's
  // BoardList, filled and emptied here.
  StartupFlow(FerroxLibraries& libraries, TimerFactory& timers, StartupView& view, const FerroxTexts& texts,
              std::vector<TBoardInfo>& boardList);

  // The whole of it, in order. False when the program is to end; what ended
  // it has been shown.
  bool BindAndCheck();
  void AddBoard(const std::string& name, std::int32_t minBios);
  // The board's product and BIOS version against BoardList. Supported: the
  // list is emptied and true. Refused: the reason shown (in the countdown
  // window for a second, or in a box of its own), and false. The
  // identification is closed either way.
  bool CheckBoard();

 private:
  FerroxLibraries& libraries_;
  TimerFactory& timers_;
  StartupView& view_;
  const FerroxTexts& texts_;
  std::vector<TBoardInfo>& boardList_;
};

}  // namespace ferrox
