#include "ocfrontend/tests/support/fake_environment.h"

#include <fstream>

#include "ocfrontend/ui/skinned_form.h"
#include "platform/win/messages.h"

namespace ferrox::testing {

void RecordingLoops::RunModal(SkinnedForm& form) {
  form.show();
  if (whileModal) whileModal(form);
}

void StopOnlyPacer::wait(std::chrono::milliseconds) {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return stopped_; });
}

void StopOnlyPacer::interrupt() {
  {
    std::lock_guard lock(mutex_);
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
  env.displayDepth = [this] { return depth; };
  env.newPacer = [] { return std::make_unique<StopOnlyPacer>(); };
}

FakeEnvironment::~FakeEnvironment() { platform::win::MessageQueue::instance().dispatchPending(); }

void FakeEnvironment::write(const std::string& name, const std::string& text) const {
  std::ofstream(file(name), std::ios::binary) << text;
}

std::string FakeEnvironment::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace ferrox::testing
