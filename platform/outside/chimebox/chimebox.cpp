// The Chimebox stand-in: there is no sound device to play on, so each sound
// asked for is recorded in the machine's state folder, where a user or a test
// can see which sounds the program would have played.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/outside/chimebox.h"
#include "platform/win/system.h"

using namespace platform::outside;

namespace {

constexpr std::size_t kLongestName = 255;

std::mutex gMutex;

}  // namespace

extern "C" int Chimebox(const char* name, int milliseconds, int flag) {
  if (!name) return 0;
  std::string line;
  std::size_t length = ::strnlen(name, kLongestName + 1);
  for (std::size_t i = 0; i < length && i < kLongestName; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    line += c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
  }
  line += '\t' + std::to_string(milliseconds) + '\t' + std::to_string(flag) + '\n';

  std::lock_guard lock(gMutex);
  auto& system = platform::win::System::current();
  std::error_code ec;
  std::filesystem::create_directories(system.stateDir(), ec);
  std::filesystem::path log = system.stateDir() / kSoundLogFile;
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return 0;
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return ok ? 1 : 0;
}
