/*
 * Builds an Environment whose services are in-memory doubles, so form code runs without real
 * dialogs, programs or restarts. The constructor resets the process-wide fake state, registers the
 * fake libraries, then points members of env at objects and lambdas of the fixture. Those lambdas
 * capture the fixture itself, so it must stay in place and outlive whatever uses env. The dials,
 * boxes and started programs are noted in the fixture's own lists, the power control and the pacer
 * in the shared trace.
 */
#include "ocfrontend/tests/support/fake_environment.h"

#include <QWidget>

#include <fstream>

#include "ocfrontend/ui/skinned_form.h"
#include "platform/win/messages.h"

namespace ferrox::testing {

void RecordingLoops::RunModal(SkinnedForm& form) {
  // No event loop runs: the call returns once whileModal does, and the form stays shown unless the
  // callback hides it.
  form.show();
  if (whileModal) whileModal(form);
}

namespace {

class RecordingDial : public SpinDialControl {
 public:
  RecordingDial(RecordingDials& log, int index, QWidget* widget) : log_(log), index_(index), widget_(widget) {}
  void SetBkBmp(const std::string& picture, int key, const std::string& overlayOr,
                const std::string& overlayAnd) override {
    log_.calls.push_back("SetBkBmp " + std::to_string(index_) + " " + picture + " " + std::to_string(key) + " " +
                         overlayOr + " " + overlayAnd);
  }
  bool SpinToEx(int x, int y, int angle) override {
    log_.calls.push_back("SpinToEx " + std::to_string(index_) + " " + std::to_string(x) + " " + std::to_string(y) +
                         " " + std::to_string(angle));
    // Decided after recording, so a refused angle is in calls too: 180 gives true, 181 gives
    // false.
    return angle >= 0 && angle <= 180;
  }
  void Move(int left, int top) override {
    log_.calls.push_back("Move " + std::to_string(index_) + " " + std::to_string(left) + " " + std::to_string(top));
    widget_->move(left, top);
  }
  QWidget* Widget() const override { return widget_; }

 private:
  RecordingDials& log_;
  int index_;
  QWidget* widget_;
};

class RecordingDialSet : public DialSet {
 public:
  SpinDialControl* Dial(int index) override {
    if (index < 0 || static_cast<std::size_t>(index) >= dials.size()) return nullptr;
    return dials[static_cast<std::size_t>(index)].get();
  }
  std::vector<std::unique_ptr<RecordingDial>> dials;
};

}  // namespace

DialFactory RecordingDials::factory() {
  // make is read at each call, so a test can still turn dials off after the environment has taken
  // the factory.
  return [this](QWidget& host, const std::vector<QRect>& places) -> std::unique_ptr<DialSet> {
    if (!make) return nullptr;
    auto set = std::make_unique<RecordingDialSet>();
    // widgets describes the latest set alone, while calls keeps growing across sets.
    widgets.clear();
    for (std::size_t i = 0; i < places.size(); ++i) {
      // The host owns the widget as its Qt parent; the dial and widgets hold bare pointers that
      // end with the host.
      auto* widget = new QWidget(&host);
      widget->setGeometry(places[i]);
      widgets.push_back(widget);
      set->dials.push_back(std::make_unique<RecordingDial>(*this, static_cast<int>(i), widget));
    }
    return set;
  };
}

bool TracedPower::SetShutdownPrivilege(bool enabled) {
  record(std::string("power privilege ") + (enabled ? "on" : "off"));
  // Only enabling can be made to fail; disabling gives true whatever privilegeWorks says.
  return enabled ? privilegeWorks : true;
}

void TracedPower::ForcedRestart() { record("power restart"); }

void StopOnlyPacer::wait(std::chrono::milliseconds) {
  std::unique_lock lock(mutex_);
  // The duration is ignored. The condition lets wait return at once if interrupt came first, and
  // sends it back to sleep after a spurious wake.
  cv_.wait(lock, [&] { return stopped_; });
}

void StopOnlyPacer::interrupt() {
  {
    std::lock_guard lock(mutex_);
    // A repeated interrupt leaves here, so each pacer records its stop once.
    if (stopped_) return;
    stopped_ = true;
  }
  record("worker stopped");
  cv_.notify_all();
}

FakeEnvironment::FakeEnvironment() {
  resetFakes();
  addAllFakes(loader);
  env.exeFolder = folder.path();
  env.machineDir = folder.path();
  env.exeName = "Ferrox";
  env.modules = &loader;
  env.timers = &timers;
  env.boxes = &boxes;
  env.loops = &loops;
  env.queue = &platform::win::MessageQueue::instance();
  // The lambdas read the fixture's fields when called, so a test may change depth, shellResult or
  // startWorks after construction.
  env.displayDepth = [this] { return depth; };
  env.newPacer = [] { return std::make_unique<StopOnlyPacer>(); };
  env.newDials = dials.factory();
  env.power = &power;
  env.shellOpen = [this](const std::string& target) {
    opened.push_back(target);
    return shellResult;
  };
  env.isProgram = [this](const std::string& name) { return programs.count(name) != 0; };
  env.startProgram = [this](const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // Noted before the scripted result is given, so a start that fails is listed as well.
    started.push_back(argv);
    return startWorks;
  };
  env.failedStart = [this](const std::string& line, const std::string& why) {
    failedStarts.push_back(line + ": " + why);
  };
  env.browseProgram = [this] { return browsed; };
}

// The queue is shared by the whole process, so pending messages are dispatched before the next
// test. Members are destroyed after this body, so handlers can still use them.
FakeEnvironment::~FakeEnvironment() { platform::win::MessageQueue::instance().dispatchPending(); }

void FakeEnvironment::write(const std::string& name, const std::string& text) const {
  std::ofstream(file(name), std::ios::binary) << text;
}

std::string FakeEnvironment::read(const std::string& name) const {
  // Binary mode keeps line endings as they are; a file that can't be opened reads as an empty
  // string.
  std::ifstream in(file(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace ferrox::testing
