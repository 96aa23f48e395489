// The serial layer over POSIX termios. Ports are opened non-blocking and read only after
// FIONREAD has said a byte is there, so no call waits for the board except SendWait, which
// polls the descriptor in 1 ms turns instead of sleeping blindly. A port is locked with flock
// while a channel holds it, as a COM port belongs to one user at a time: a second channel (or
// another program using the same lock) is refused with the errno of the lock.
#include "kvx1com/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "kvx1com/serial_rate.h"
#include "kvx1com/state.h"

namespace kvx1com {
namespace {

// Index 1 and 2: the channels' descriptors, -1 when closed.
constinit std::atomic<int> g_fds[3] = {-1, -1, -1};

// A write that makes no progress for this long fails: the port's queue does not drain.
constexpr int kWriteStallMs = 2000;
// The turn of SendWait's receive loop.
constexpr int kTurnMs = 1;

int Fd(int channel) { return ValidChannel(channel) ? g_fds[channel].load() : -1; }

speed_t BaudConstant(int baud) {
  switch (baud) {
    case 110: return B110;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
  }
}

// Raw bytes at the caller's baud, 8N1, no modem control and no flow control of any kind. A
// rate without a constant is set afterwards through the arbitrary-rate interface.
int Configure(int fd, int baud) {
  if (baud < 1) return EINVAL;
  const speed_t speed = BaudConstant(baud);
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return errno;
  cfmakeraw(&settings);
  if (speed != B0 &&
      (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0)) {
    return errno;
  }
  // No separate input rate: one left by an arbitrary rate would outlive a standard one.
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | CRTSCTS | CIBAUD);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &settings) != 0) return errno;
  return speed == B0 ? SetArbitraryRate(fd, baud) : 0;
}

int WaitingOn(int fd) {
  int waiting = 0;
  if (fd < 0 || ioctl(fd, FIONREAD, &waiting) != 0) return 0;
  return waiting;
}

// Waits up to `timeout_ms` for a byte. A descriptor that reports a hang-up or an error without
// data would make poll() return at once on every turn, so that case sleeps instead.
void WaitForByte(int channel, int timeout_ms) {
  const int fd = Fd(channel);
  if (fd >= 0) {
    pollfd item{fd, POLLIN, 0};
    const int ready = poll(&item, 1, timeout_ms);
    if (ready <= 0 || WaitingOn(fd) > 0) return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
}

std::string WithoutTrailingBlanks(const std::string& text) {
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// Whether the byte just appended completes the first occurrence of `expected`. The received
// text grows one byte at a time, so the first occurrence always ends at its last byte.
bool JustMatched(const std::string& received, const std::string& expected) {
  if (expected.empty()) return !received.empty();
  return received.size() >= expected.size() &&
         received.compare(received.size() - expected.size(), expected.size(), expected) == 0;
}

std::int32_t ClampedMs(std::int64_t ms) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(ms, INT32_MAX));
}

}  // namespace

bool ValidChannel(int channel) { return channel == 1 || channel == 2; }

bool ChannelOpen(int channel) { return Fd(channel) >= 0; }

std::string PortDevicePath(int number) {
  const std::string variable = "KVX1COM_COM" + std::to_string(number);
  if (const char* path = std::getenv(variable.c_str()); path != nullptr && path[0] != '\0') {
    return path;
  }
  return "/dev/ttyS" + std::to_string(number - 1);
}

int OpenChannel(int channel, int port, int baud) {
  State().last_port = port;
  if (!ValidChannel(channel)) return 0;
  if (ChannelOpen(channel)) return kChannelAlreadyOpen;
  const std::string path = PortDevicePath(port);
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno;
  } else {
    error = Configure(fd, baud);
  }
  if (error == 0) {
    int closed = -1;
    // Two threads opening one channel at once: the first to store its port wins.
    if (!g_fds[channel].compare_exchange_strong(closed, fd)) error = kChannelAlreadyOpen;
  }
  if (error != 0) close(fd);
  return error;
}

int CloseChannel(int channel) {
  if (!ValidChannel(channel)) return 0;
  const int fd = g_fds[channel].exchange(-1);
  if (fd < 0) return 0;
  return close(fd) == 0 ? 0 : errno;
}

int BytesWaiting(int channel) { return WaitingOn(Fd(channel)); }

int BytesUnsent(int channel) {
  const int fd = Fd(channel);
  int unsent = 0;
  if (fd < 0 || ioctl(fd, TIOCOUTQ, &unsent) != 0) return 0;
  return unsent;
}

int ReadOneByte(int channel, std::string* byte, bool* got) {
  *got = false;
  byte->assign(1, '\0');
  const int fd = Fd(channel);
  if (fd < 0) return EBADF;
  char value = 0;
  for (;;) {
    const ssize_t n = read(fd, &value, 1);
    if (n == 1) {
      byte->assign(1, value);
      *got = true;
      return 0;
    }
    if (n == 0 || errno == EAGAIN) return 0;
    if (errno != EINTR) return errno;
  }
}

void FlushInput(int channel) {
  const int fd = Fd(channel);
  int waiting = WaitingOn(fd);
  if (waiting <= 0) return;
  std::string discarded(static_cast<std::size_t>(waiting), '\0');
  while (waiting > 0) {
    const ssize_t n = read(fd, discarded.data(), static_cast<std::size_t>(waiting));
    if (n > 0) {
      waiting -= static_cast<int>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      return;
    }
  }
}

int SendText(int channel, const std::string& text) {
  if (!ValidChannel(channel)) return 0;
  const int fd = Fd(channel);
  if (fd < 0) return EBADF;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd item{fd, POLLOUT, 0};
      const int ready = poll(&item, 1, kWriteStallMs);
      if (ready == 0) return ETIMEDOUT;
      if (ready < 0 && errno != EINTR) return errno;
    } else if (n == 0) {
      return EIO;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

std::int64_t SendWaitTimeOutMs(std::int32_t factor) {
  // factor x 1000 / 100, exact in whole milliseconds for every integer factor.
  return static_cast<std::int64_t>(factor) * 10;
}

int SendWait(int channel, const std::string& text, const std::string& expected,
             std::string* received) {
  LibraryState& state = State();
  const std::int64_t process_start = TickMs();
  const std::string wanted = WithoutTrailingBlanks(expected);
  received->clear();
  FlushInput(channel);
  // A failed send is not reported: the exchange then times out.
  SendText(channel, WithoutTrailingBlanks(text));

  const std::int64_t dialog_start = TickMs();
  const std::int64_t time_out_ms = SendWaitTimeOutMs(state.time_out_factor);
  int result = 0;
  for (;;) {
    if (BytesWaiting(channel) == 0) WaitForByte(channel, kTurnMs);
    if (BytesWaiting(channel) > 0) {
      std::string byte;
      bool got = false;
      if (ReadOneByte(channel, &byte, &got) == 0 && got) {
        *received += byte;
        if (JustMatched(*received, wanted)) break;
      }
    }
    if (TickMs() - dialog_start > time_out_ms) {
      result = kTimeOut;
      break;
    }
  }
  const std::int64_t end = TickMs();
  state.last_dialog_time_ms = ClampedMs(end - dialog_start);
  state.last_process_time_ms = ClampedMs(end - process_start);
  return result;
}

}  // namespace kvx1com
