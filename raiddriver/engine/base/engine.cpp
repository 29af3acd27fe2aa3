/*
 * Builds an engine and decides which one is reached by callers that have no engine argument. An
 * installed engine takes precedence over the owned one, both in lookup and at driver entry. The
 * owned engine exists only once freshEngine has run with none installed; until then lookup throws.
 */
#include "raiddriver/engine/base/engine.h"

#include <stdexcept>
#include <utility>

#include "raiddriver/controller/controller_layer.h"
#include "raiddriver/engine/requests/buffer_cache.h"
#include "raiddriver/engine/chores/conversion.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/chores/maintenance.h"

namespace kalvport {

namespace {

Engine* gInstalled = nullptr;
std::unique_ptr<Engine> gOwn;

// The chore of the event types that run nothing.
BOOLEAN blInitConfigTimedout(Engine&, ENGINE_EVENT*) { return TRUE; }

}  // namespace

Engine::Engine(MakeController makeController, EngineSwitches switches, std::unique_ptr<EngineRoutines> routines)
    : startSwitches(switches), routines_(routines ? std::move(routines) : std::make_unique<EngineRoutines>()) {
  entry_.GlobalThreadNum = switches.GlobalThreadNum;
  writeBack_.BUF_CACHE = switches.BUF_CACHE;
  controller = makeController ? makeController(*this) : std::make_unique<ControllerLayer>(*this);
  // Filled first so that no entry stays null: an event type not assigned below just returns TRUE.
  chores_.blBusybodies.fill(&blInitConfigTimedout);
  chores_.blBusybodies[kEventRebuild] = &blReconstructStream;
  chores_.blBusybodies[kEventCheck] = &blCheckIntegrity;
  chores_.blBusybodies[kEventSecondTick] = &blSecTick;
  chores_.blBusybodies[kEventConversion] = &blConvExpRaid;
  chores_.blBusybodies[kEventClear] = &blClearDisk;
}

// Defined here because deleting the write-back record's BufferCache needs its complete type.
Engine::~Engine() = default;

void driverFault(const char* what) { throw std::logic_error(std::string("driver fault: ") + what); }

ENGINE_EVENT* Engine::maintenanceMarker() {
  static ENGINE_EVENT marker{};
  return &marker;
}

Engine& currentEngine() {
  if (gInstalled) return *gInstalled;
  if (!gOwn) throw std::logic_error("the driver has not been entered: no engine");
  return *gOwn;
}

Engine& freshEngine() {
  if (gInstalled) return *gInstalled;
  // The new engine is built before the old one is destroyed, which leaves earlier references
  // dangling.
  gOwn = std::make_unique<Engine>();
  return *gOwn;
}

// Scopes nest, so they must end in reverse order of their making.
EngineScope::EngineScope(Engine& engine) : previous_(gInstalled) { gInstalled = &engine; }
EngineScope::~EngineScope() { gInstalled = previous_; }

}  // namespace kalvport
