// One running program per user: the first start listens on a local socket of the user's own; a
// second start hands its command line there and ends. Both ends check that the other is the
// same user, so a command line never goes to, or comes from, anyone else.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace kovrane::platform {

// The socket's path: in the user's runtime folder ($XDG_RUNTIME_DIR), else in /tmp with the
// user's number in its name.
std::string InstanceSocketPath();

// The longest command line handed over, in bytes.
inline constexpr std::size_t kMaxHandedCommandLine = 64 * 1024;

class InstanceServer {
 public:
  // `user`: the only user whose starts are taken (this process's by default).
  explicit InstanceServer(uid_t user = getuid());
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // Takes the path for this program: 0; EADDRINUSE when a running instance answers there (a
  // socket left by one that ended is replaced); another errno value when it cannot listen.
  int Listen(const std::string& path);
  // Readable when a second start connects.
  int fd() const { return fd_; }
  // Takes one waiting start's command line; false when none waits, its user is not ours, or
  // it sent no whole command line within a second.
  bool Accept(std::string* command_line);

 private:
  uid_t user_;
  int fd_ = -1;
  std::string path_;
};

// Hands `command_line` to the instance listening at `path`: 0 once delivered; ENOENT or
// ECONNREFUSED when none runs; EPERM when the listener is another user's.
int HandToRunningInstance(const std::string& path, const std::string& command_line);

}  // namespace kovrane::platform
