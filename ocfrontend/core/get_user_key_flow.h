// The countdown at start-up (program argument "1"): three seconds in which
// any key press resets the stored setting to the Default preset, then the
// working windows are made. With argument "2" the reset happens at once.
//
// The flow is the countdown window's logic; the window itself only shows
// the two texts and hides (GetUserKeyView). States: Counting from the show
// until the count ends or a key arrives, Resetting for the 50 ms after a
// reset, Hidden for the rest of the program. The hide, and with it the
// creation of the working windows, happens once; a hook message that comes
// after it does nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ocfrontend/core/module_loader.h"
#include "ocfrontend/core/timer.h"
#include "platform/outside/keytrap2.h"
#include "platform/win/window_types.h"

namespace ferrox {

class TLang;

inline constexpr platform::win::UINT kKeyHookMessage = 1024;

class GetUserKeyView {
 public:
  virtual ~GetUserKeyView() = default;
  virtual void ShowTip(const std::string& text) = 0;
  virtual void ShowStatus(const std::string& text) = 0;
  virtual void RepaintWindow() = 0;
  // Takes the window off the screen (the hide handler has run already).
  virtual void HideWindow() = 0;
  // The class library's exception box.
  virtual void ShowError(const std::string& text) = 0;
};

struct GetUserKeyTexts {
  std::string tip = "Press any key to set to default setting !!";
  std::string wait = "Wait a moment.";
  std::string seconds = " second(s)";
  std::string reset = "Setting to default value !";
  std::string end = "Initializing.";
};

// A reset that could not be written ("Unable to write to ...").
class ResetWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class GetUserKeyFlow {
 public:
  enum class State { Counting, Resetting, Hidden };

  GetUserKeyFlow(GetUserKeyView& view, TimerFactory& timers, std::filesystem::path exeFolder,
                 std::function<void()> createMainForms);
  ~GetUserKeyFlow();

  // Construction: loads KEYTRAP2 from the program's folder and, when both
  // entry points are there, starts the hook for `window`.
  void StartKeyHook(ModuleLoader& loader, platform::win::HWND window);
  bool KeyHookStarted() const { return hookStarted_; }

  // The creation event: the texts of section "GetUserKey", the first status
  // ("3 second(s)"), and the 1000 ms countdown timer.
  void FormCreate(const TLang& lang);
  void CountDownTimer();
  // Message 1024: only the agreed pair of values resets, and only before the hide.
  void WMKeyHook(platform::win::WPARAM wParam, platform::win::LPARAM lParam);

  // Writes OcType = 0 to section "OC" of "Config.ini" and arms the 50 ms
  // hide. When the write fails: with `raise` (start "2") it throws
  // ResetWriteError, which ends the program; otherwise the error is shown
  // and the hide still comes, so the program goes on.
  void ResetToDefault(bool raise);

  // The hide handler, then the window off the screen; once.
  void Hide();

  State state() const { return state_; }
  int Counter() const { return counter_; }

 private:
  void FormHide();
  void StopKeyHook();

  GetUserKeyView& view_;
  std::filesystem::path exeFolder_;
  std::function<void()> createMainForms_;
  std::unique_ptr<Timer> timer_;
  GetUserKeyTexts texts_;
  int counter_ = 3;
  State state_ = State::Counting;
  bool hidden_ = false;

  ModuleLoader* loader_ = nullptr;
  ModuleLoader::Handle keyTrap_ = nullptr;
  platform::outside::KeyboardHookStartFn hookStart_ = nullptr;
  platform::outside::KeyboardHookStopFn hookStop_ = nullptr;
  bool hookStarted_ = false;
};

}  // namespace ferrox
