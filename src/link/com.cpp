/*
 * Runs one serial port through termios, read, write and poll. The functions share the descriptor
 * and the accumulator in the current controller's Port, and take no lock for them. ComOpen fills
 * the descriptor in and ComClose forgets it. ComRead takes what has arrived without waiting;
 * ComReadTimed repeats it with ComWaitReadable between tries, and the byte and echo checks are
 * built on that.
 */
#include "link/com.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "config/settings.h"
#include "link/controller.h"
#include "platform/clock.h"
#include "shell/error_codes.h"

namespace kovrane::link {
namespace {

// The current controller's port, as the callers' locks guard it.
Controller::Port& P() { return CurrentController().port; }

speed_t BaudConstant(int baud) {
  switch (baud) {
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
    default: return 0;
  }
}

// The settings the controller line needs: raw bytes, the caller's framing, no modem control.
bool ApplySettings(termios* settings, int baud, int byte_size, int stop_bits, int parity,
                   bool in_x, bool out_x) {
  // An unlisted rate comes back as 0, which is also B0, the termios request to hang up, so it is
  // refused here.
  const speed_t speed = BaudConstant(baud);
  if (speed == 0) return false;
  cfmakeraw(settings);
  cfsetispeed(settings, speed);
  cfsetospeed(settings, speed);
  // cfmakeraw leaves the stop bits, stick parity and hardware flow control as the last user of the
  // device set them, so they are cleared before the choices below.
  settings->c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
  switch (byte_size) {
    case 5: settings->c_cflag |= CS5; break;
    case 6: settings->c_cflag |= CS6; break;
    case 7: settings->c_cflag |= CS7; break;
    case 8: settings->c_cflag |= CS8; break;
    default: return false;
  }
  if (stop_bits == kTwoStopBits) {
    settings->c_cflag |= CSTOPB;
  } else if (stop_bits != kOneStopBit) {
    return false;  // one and a half stop bits do not exist on this side
  }
  switch (parity) {
    case kNoParity: break;
    case kOddParity: settings->c_cflag |= PARENB | PARODD; break;
    case kEvenParity: settings->c_cflag |= PARENB; break;
    // CMSPAR makes the parity bit constant: 1 with PARODD (mark), 0 without it (space).
    case kMarkParity: settings->c_cflag |= PARENB | CMSPAR | PARODD; break;
    case kSpaceParity: settings->c_cflag |= PARENB | CMSPAR; break;
    default: return false;
  }
  settings->c_cflag |= CLOCAL | CREAD;
  settings->c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  if (out_x) settings->c_iflag |= IXON;
  if (in_x) settings->c_iflag |= IXOFF;
  settings->c_cc[VSTART] = 0x11;
  settings->c_cc[VSTOP] = 0x13;
  // With VMIN and VTIME both 0, a read returns at once even when no byte is there; ComRead takes
  // that as nothing yet.
  settings->c_cc[VMIN] = 0;
  settings->c_cc[VTIME] = 0;
  return true;
}

void ResetAccumulator() { P().count = 0; }

}  // namespace

std::string ComDevicePath(int port) {
  {
    Controller& controller = CurrentController();
    std::lock_guard lock(controller.device_paths_mutex);
    const auto found = controller.device_paths.find(port);
    if (found != controller.device_paths.end()) return found->second;
  }
  // Port 1 defaults to /dev/ttyS0. The lock is already released here, so it is not held while the
  // setting is read.
  return config::ReadTextOr(config::settings::kComDevice, "/dev/ttyS" + std::to_string(port - 1),
                            port);
}

void SetComDevicePath(int port, const std::string& path) {
  Controller& controller = CurrentController();
  std::lock_guard lock(controller.device_paths_mutex);
  if (path.empty()) {
    controller.device_paths.erase(port);
  } else {
    controller.device_paths[port] = path;
  }
}

int ComOpen(int port, int baud, int byte_size, int stop_bits, int parity, bool in_x,
            bool out_x) {
  // An open port is closed first, even if the new port number is then refused. If that close fails
  // the call ends, but the descriptor is already forgotten, so a second call goes on to open.
  if (P().fd >= 0) {
    const int error = ComClose();
    if (error) return error;
  }
  if (port < 1 || port > kMaxComPort) return err::kPortOpen;
  const std::string path = ComDevicePath(port);
  // O_NONBLOCK keeps open() from waiting for a carrier, and O_NOCTTY keeps the line from becoming
  // the process's controlling terminal.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return err::kPortOpen;
  // The port is ours alone while open, as another program writing to the controller would
  // corrupt every exchange.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return err::kPortOpen;
  }
  // Stored before the configuration, so that ComClose can release it if a step below fails.
  P().fd = fd;
  ResetAccumulator();

  int result = 0;
  termios settings{};
  if (tcflush(fd, TCIOFLUSH) != 0) {
    result = err::kPortStart;
  } else if (tcgetattr(fd, &settings) != 0) {
    result = err::kPortStart;
  } else if (!ApplySettings(&settings, baud, byte_size, stop_bits, parity, in_x, out_x) ||
             tcsetattr(fd, TCSANOW, &settings) != 0) {
    result = err::kPortConfigure;
  }
  // The result of this close is dropped: the caller gets the error that caused it.
  if (result) ComClose();
  return result;
}

int ComClose() {
  if (P().fd < 0) return err::kNoPortToClose;
  const int fd = P().fd;
  // The descriptor is released even when close() reports an error, so it is forgotten either way.
  P().fd = -1;
  ResetAccumulator();
  return close(fd) == 0 ? 0 : err::kPortClose;
}

bool ComIsOpen() { return P().fd >= 0; }

bool ComWaitReadable(int timeout_ms) {
  if (P().fd < 0) return false;
  pollfd item{P().fd, POLLIN, 0};
  // poll would take a negative time-out as endless, so it becomes 0. An interrupted poll gives
  // false, like a time-out.
  return poll(&item, 1, timeout_ms < 0 ? 0 : timeout_ms) > 0;
}

// Returning 0 with *got false means that the item is not complete yet. A string's bytes then stay
// in the accumulator: "AB" now and "C" with the terminator later are delivered together.
// Completion and errors empty it.
int ComRead(bool single, std::uint8_t terminator, bool* got, std::string* destination) {
  Controller::Port& port = P();
  if (got) *got = false;
  if (port.fd < 0) return err::kPortState;
  std::uint8_t last = 0;
  for (;;) {
    // Tested before each read, so a terminator may still arrive as the 100th byte. With 100 bytes
    // and no terminator, all are dropped.
    if (port.count >= kComAccumulatorSize) {
      ResetAccumulator();
      return err::kMessageNotEnded;
    }
    int waiting = 0;
    if (ioctl(port.fd, FIONREAD, &waiting) != 0) {
      ResetAccumulator();
      return err::kPortState;
    }
    if (waiting < 1) {
      // Nothing waiting: a device that has gone reports it here rather than staying silent.
      pollfd item{port.fd, POLLIN, 0};
      if (poll(&item, 1, 0) > 0 && (item.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        ResetAccumulator();
        return err::kPortState;
      }
      return 0;
    }
    const ssize_t n = read(port.fd, &last, 1);
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      ResetAccumulator();
      return err::kPortRead;
    }
    // Nothing was read after all, or the call was interrupted: the gathered bytes are kept for the
    // next call.
    if (n != 1) return 0;
    port.accumulator[port.count++] = last;
    if (single || last == terminator) break;
  }
  if (got) *got = true;
  if (destination) {
    if (single) {
      destination->assign(1, static_cast<char>(last));
    } else {
      // The terminator is part of the text unless a zero precedes it: O, K, 13 gives three
      // characters, O, K, 0, 13 gives two.
      int length = 0;
      while (length < port.count && port.accumulator[length] != 0) ++length;
      destination->assign(reinterpret_cast<const char*>(port.accumulator),
                          static_cast<std::size_t>(length));
    }
  }
  ResetAccumulator();
  return 0;
}

int ComReadTimed(bool single, std::uint8_t terminator, double timeout_seconds,
                 std::string* destination) {
  const std::int64_t start = platform::TickMs();
  const std::int64_t timeout_ms = static_cast<std::int64_t>(timeout_seconds * 1000.0);
  for (;;) {
    bool got = false;
    if (const int error = ComRead(single, terminator, &got, destination)) return error;
    if (got) return 0;
    // Checked after a read, so even a time-out of 0 tries once.
    const std::int64_t left = timeout_ms - (platform::TickMs() - start);
    if (left <= 0) break;
    // The result is not needed, as the next ComRead finds the data or the failure itself.
    ComWaitReadable(static_cast<int>(left));
  }
  // Start the next exchange clean: what still arrives belongs to this failed one, and so does a
  // string half gathered, which would otherwise begin the next read.
  ResetAccumulator();
  // Single mode takes one waiting byte per pass until none is left. An error here is returned
  // instead of the time-out.
  for (;;) {
    bool got = false;
    if (const int error = ComRead(true, 0, &got, nullptr)) return error;
    if (!got) break;
  }
  return err::kNoAnswerInTime;
}

// Each byte has the full time-out: with `twice` and 3 seconds, the call can last about 6.
int ComExpectByte(std::uint8_t expected, bool twice, int timeout_seconds) {
  std::string byte;
  if (const int error = ComReadTimed(true, 0, timeout_seconds, &byte)) return error;
  if (static_cast<std::uint8_t>(byte[0]) != expected) return err::kWrongByte;
  if (!twice) return 0;
  if (const int error = ComReadTimed(true, 0, timeout_seconds, &byte)) return error;
  // A second byte that differs has the number the catalogue shares with C's null maximum speed.
  return static_cast<std::uint8_t>(byte[0]) == expected ? 0 : err::kMaxSpeedCNull;
}

int ComWrite(const std::uint8_t* buffer, int count) {
  if (count <= 0) return 0;
  if (P().fd < 0) return err::kPortWrite;
  int written = 0;
  while (written < count) {
    // The driver may accept only part: if 6 of 10 bytes go, the next pass sends 4 from buffer + 6.
    const ssize_t n = write(P().fd, buffer + written, static_cast<std::size_t>(count - written));
    if (n > 0) {
      written += static_cast<int>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd item{P().fd, POLLOUT, 0};
      // The 2 seconds apply to each wait for room, not to the whole buffer. On failure, bytes
      // already accepted are not taken back.
      if (poll(&item, 1, 2000) <= 0) return err::kPortWrite;
    } else if (!(n < 0 && errno == EINTR)) {
      return err::kPortWrite;
    }
  }
  return 0;
}

// The whole buffer is sent before the first echo is read. The first wrong echo ends the check and
// leaves later ones unread.
int ComWriteEchoed(const std::uint8_t* buffer, int count) {
  if (const int error = ComWrite(buffer, count)) return error;
  for (int i = 0; i < count; ++i) {
    std::string echo;
    if (const int error = ComReadTimed(true, 0, 1.0, &echo)) return error;
    if (static_cast<std::uint8_t>(echo[0]) != buffer[i]) return err::kWrongByte;
  }
  return 0;
}

}  // namespace kovrane::link
