/*
 * Runs the start-up countdown and hands over to the main windows. FormCreate arms the timer;
 * either its ticks reach zero or a key message enters ResetToDefault, and both ways end in Hide,
 * which stops the hook and calls createMainForms_. One timer serves the countdown and the short
 * delay after a reset, so arming the second replaces the first.
 */
#include "ocfrontend/core/get_user_key_flow.h"

#include "ocfrontend/core/auto_flags.h"
#include "ocfrontend/core/lang.h"
#include "platform/profile/profile_file.h"

namespace ferrox {

namespace {
constexpr unsigned kCountdownMs = 1000;
constexpr unsigned kHideDelayMs = 50;
}  // namespace

GetUserKeyFlow::GetUserKeyFlow(GetUserKeyView& view, TimerFactory& timers, std::filesystem::path exeFolder,
                               std::function<void()> createMainForms)
    : view_(view),
      exeFolder_(std::move(exeFolder)),
      createMainForms_(std::move(createMainForms)),
      timer_(timers.newTimer()) {}

// Covers a flow destroyed before it was hidden: the timer's handlers capture this, and the hook
// must not outlive the flow.
GetUserKeyFlow::~GetUserKeyFlow() {
  timer_->setEnabled(false);
  StopKeyHook();
}

// The loader is kept as a plain pointer for the later release, so it must outlive the loaded
// module. If an entry point is missing, the module stays loaded until StopKeyHook.
void GetUserKeyFlow::StartKeyHook(ModuleLoader& loader, platform::win::HWND window) {
  loader_ = &loader;
  keyTrap_ = loader.load(exeFolder_, platform::outside::kKeyTrapFile);
  if (!keyTrap_) return;
  bindEntry(loader, keyTrap_, platform::outside::kKeyboardHookStart, hookStart_);
  bindEntry(loader, keyTrap_, platform::outside::kKeyboardHookStop, hookStop_);
  // Without a way to stop it, the hook is not started at all.
  if (hookStart_ && hookStop_) {
    hookStart_(window, kKeyHookMessage);
    hookStarted_ = true;
  }
}

// The hook is stopped while its module is still loaded, and the pointers are cleared before the
// release. It runs from both FormHide and the destructor; the second run finds everything null and
// does nothing.
void GetUserKeyFlow::StopKeyHook() {
  if (hookStarted_ && hookStop_) hookStop_();
  hookStarted_ = false;
  hookStart_ = nullptr;
  hookStop_ = nullptr;
  if (keyTrap_ && loader_) loader_->release(keyTrap_);
  keyTrap_ = nullptr;
}

// The caller must have set the section on lang. Each English text is overwritten by its
// translation, so a second call would look up translated texts as keys.
void GetUserKeyFlow::FormCreate(const TLang& lang) {
  texts_.tip = lang.Lookup(texts_.tip);
  texts_.wait = lang.Lookup(texts_.wait);
  texts_.seconds = lang.Lookup(texts_.seconds);
  texts_.reset = lang.Lookup(texts_.reset);
  texts_.end = lang.Lookup(texts_.end);
  view_.ShowTip(texts_.tip);
  view_.ShowStatus(std::to_string(counter_) + texts_.seconds);

  timer_->setInterval(kCountdownMs);
  timer_->setOnTimer([this] { CountDownTimer(); });
  timer_->setEnabled(true);
}

// From 3 the ticks show 2, 1 and 0, and the third one hides the window.
void GetUserKeyFlow::CountDownTimer() {
  --counter_;
  view_.ShowStatus(std::to_string(counter_) + texts_.seconds);
  view_.RepaintWindow();
  if (counter_ <= 0) {
    view_.ShowStatus(texts_.end);
    view_.RepaintWindow();
    timer_->setEnabled(false);
    Hide();
  }
}

void GetUserKeyFlow::WMKeyHook(platform::win::WPARAM wParam, platform::win::LPARAM lParam) {
  // Messages already queued when the hook stops can still arrive here. A key during Resetting is
  // accepted and repeats the reset.
  if (state_ == State::Hidden) return;
  if (wParam != platform::outside::kKeyHookWParam || lParam != platform::outside::kKeyHookLParam) return;
  ResetToDefault(false);
}

void GetUserKeyFlow::ResetToDefault(bool raise) {
  state_ = State::Resetting;
  view_.ShowStatus(texts_.reset);
  view_.ShowTip(texts_.wait);
  // Stopped before the write, so the countdown cannot end during it. If the write then throws, the
  // timer stays off and no hide follows.
  timer_->setEnabled(false);

  platform::profile::ProfileFile ini(exeFolder_ / kConfigFile);
  if (!ini.writeString(kOcSection, "OcType", "0")) {
    std::string error = "Unable to write to " + ini.path().string();
    if (raise) throw ResetWriteError(error);
    view_.ShowError(error);
  }

  view_.ShowTip(texts_.wait);
  timer_->setInterval(kHideDelayMs);
  // The hide comes from the timer and not from this call, so the key message returns before the
  // hook is stopped and the main windows are made. Switching the timer off first makes it fire
  // once.
  timer_->setOnTimer([this] {
    timer_->setEnabled(false);
    Hide();
  });
  timer_->setEnabled(true);
}

void GetUserKeyFlow::Hide() {
  if (hidden_) return;
  // Set before FormHide, so that a call arriving while createMainForms_ runs cannot make the
  // windows twice.
  hidden_ = true;
  state_ = State::Hidden;
  timer_->setEnabled(false);
  FormHide();
  view_.HideWindow();
}

void GetUserKeyFlow::FormHide() {
  StopKeyHook();
  view_.ShowTip(texts_.wait);
  view_.RepaintWindow();
  if (createMainForms_) createMainForms_();
}

}  // namespace ferrox
