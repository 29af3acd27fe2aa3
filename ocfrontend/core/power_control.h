// The machine's restart as the front end asks for it: the shutdown
// privilege enabled, a forced restart, the privilege disabled again. It
// reaches the simulated machine only (platform/win/power.h).
#pragma once

namespace ferrox {

class PowerControl {
 public:
  virtual ~PowerControl() = default;
  // True only when the whole token adjustment succeeded and left no error.
  virtual bool SetShutdownPrivilege(bool enabled) = 0;
  // A forced restart; the program ends once the machine took the request.
  virtual void ForcedRestart() = 0;
};

// RestartSystem: the restart only when the privilege was enabled; the
// privilege is disabled again in any case. Failures are silent.
inline void RestartSystem(PowerControl& power) {
  if (power.SetShutdownPrivilege(true)) power.ForcedRestart();
  power.SetShutdownPrivilege(false);
}

}  // namespace ferrox
