// The local socket of the single instance: a length, then the command line's bytes.

#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kovrane::platform {
namespace {

constexpr int kPeerTimeoutMs = 1000;

// The zero fill supplies the terminating NUL, so the path must be shorter than sun_path: with
// Linux's 108 bytes, 107 fit and 108 are refused.
bool Address(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

// Asks the kernel for the other end's user instead of relying on anything sent over the socket. A
// failed query counts as a different user.
bool PeerIs(int fd, uid_t user) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
         credentials.uid == user;
}

// Moves `size` bytes, waiting at most kPeerTimeoutMs for each piece.
bool Transfer(int fd, char* data, std::size_t size, bool sending) {
  while (size > 0) {
    pollfd ready{fd, static_cast<short>(sending ? POLLOUT : POLLIN), 0};
    if (poll(&ready, 1, kPeerTimeoutMs) <= 0) return false;
    // A stream socket may move fewer bytes than asked, hence the loop. MSG_NOSIGNAL turns a closed
    // peer into an error return instead of a SIGPIPE that would end the process.
    const ssize_t done = sending ? send(fd, data, size, MSG_NOSIGNAL) : recv(fd, data, size, 0);
    if (done < 0 && errno == EINTR) continue;
    // Zero from recv means the peer closed before sending everything.
    if (done <= 0) return false;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

// Returns a descriptor, or a negated errno value, so one int carries both results.
int Connect(const std::string& path) {
  sockaddr_un address;
  if (!Address(path, &address)) return -ENAMETOOLONG;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    close(fd);
    return -error;
  }
  return fd;
}

}  // namespace

std::string InstanceSocketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::string(runtime) + "/kovrane.socket";
  return "/tmp/kovrane-" + std::to_string(getuid()) + ".socket";
}

InstanceServer::InstanceServer(uid_t user) : user_(user) {}

InstanceServer::~InstanceServer() {
  if (fd_ >= 0) {
    close(fd_);
    unlink(path_.c_str());
  }
}

int InstanceServer::Listen(const std::string& path) {
  sockaddr_un address;
  if (!Address(path, &address)) return ENAMETOOLONG;
  // The probe comes before bind because bind fails on an existing socket file whether or not
  // anyone still listens there.
  const int probe = Connect(path);
  if (probe >= 0) {
    close(probe);
    return EADDRINUSE;  // someone answers: a running instance
  }
  // Nobody answers: what lies there is left from an instance that ended.
  if (probe == -ECONNREFUSED) unlink(path.c_str());
  // Non-blocking, so that Accept returns at once when no start is waiting.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  // Only this user may connect: the socket is created without rights for the others.
  const mode_t previous = umask(077);
  const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bind_error = errno;
  // The umask belongs to the whole process, so it is put back right after bind, whether or not
  // that worked; bind's errno was saved before this call.
  umask(previous);
  if (bound != 0 || listen(fd, 4) != 0) {
    const int error = bound != 0 ? bind_error : errno;
    close(fd);
    return error;
  }
  // Stored only on success, so the destructor removes only a socket file that this object bound.
  fd_ = fd;
  path_ = path;
  return 0;
}

bool InstanceServer::Accept(std::string* command_line) {
  if (fd_ < 0) return false;
  const int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return false;
  bool taken = false;
  std::uint32_t length = 0;
  // The length travels in the machine's own byte order, as both ends run on the same machine. It
  // is checked against the limit before the buffer is allocated, and a length of 0 is accepted as
  // an empty command line.
  if (PeerIs(peer, user_) && Transfer(peer, reinterpret_cast<char*>(&length), sizeof length, false) &&
      length <= kMaxHandedCommandLine) {
    std::string text(length, '\0');
    if (Transfer(peer, text.data(), length, false)) {
      // This byte tells the sender that the whole text arrived. Its own delivery is not checked,
      // since the command line is already complete here.
      char done = 1;
      Transfer(peer, &done, 1, true);
      *command_line = std::move(text);
      taken = true;
    }
  }
  close(peer);
  return taken;
}

int HandToRunningInstance(const std::string& path, const std::string& command_line) {
  if (command_line.size() > kMaxHandedCommandLine) return E2BIG;
  const int fd = Connect(path);
  if (fd < 0) return -fd;
  int result = 0;
  // The listener's user is checked before a single byte of the command line is sent.
  if (!PeerIs(fd, getuid())) {
    result = EPERM;
  } else {
    auto length = static_cast<std::uint32_t>(command_line.size());
    std::string text = command_line;
    char done = 0;
    // Success needs the byte that Accept sends back, so 0 means the text was read in full. A
    // timeout, or a listener that closes without replying, ends as EPIPE.
    if (!Transfer(fd, reinterpret_cast<char*>(&length), sizeof length, true) ||
        !Transfer(fd, text.data(), text.size(), true) || !Transfer(fd, &done, 1, false)) {
      result = EPIPE;
    }
  }
  close(fd);
  return result;
}

}  // namespace kovrane::platform
