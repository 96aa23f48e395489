// The program's end of the line, as plainly as POSIX gives it: the simulated board is a peer,
// so the tests talk to it with open/termios/read/write and check the bytes themselves.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kovrane::sim::testing {

using Bytes = std::vector<std::uint8_t>;

// The request with its checksum appended.
inline Bytes WithSum(Bytes bytes) {
  unsigned sum = 0;
  for (const std::uint8_t b : bytes) sum += b;
  bytes.push_back(static_cast<std::uint8_t>(sum));
  return bytes;
}

inline void Append32(Bytes* bytes, std::int64_t value) {
  for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void Append16(Bytes* bytes, std::uint32_t value) {
  bytes->push_back(static_cast<std::uint8_t>(value));
  bytes->push_back(static_cast<std::uint8_t>(value >> 8));
}

class Terminal {
 public:
  explicit Terminal(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return;
    termios settings{};
    tcgetattr(fd_, &settings);
    cfmakeraw(&settings);
    settings.c_cflag |= CSTOPB;  // 8N2, as the program opens the board's line
    tcsetattr(fd_, TCSANOW, &settings);
  }
  ~Terminal() {
    if (fd_ >= 0) close(fd_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool Write(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Up to `count` bytes, or fewer when the line stays silent for `gap_ms` or fails.
  Bytes Read(std::size_t count, int gap_ms = 3000) {
    Bytes bytes;
    std::uint8_t buffer[4096];
    while (bytes.size() < count) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, gap_ms) <= 0 || !(p.revents & POLLIN)) break;
      const std::size_t wanted = std::min(sizeof buffer, count - bytes.size());
      const ssize_t n = read(fd_, buffer, wanted);
      if (n <= 0) break;
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
  }

  Bytes Exchange(const Bytes& request, std::size_t reply_length, int gap_ms = 3000) {
    if (!Write(request)) return {};
    return Read(reply_length, gap_ms);
  }

  // True once a byte is there to read, without reading it; false after `ms` of silence.
  bool Readable(int ms) {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
  }

  // True when nothing arrives within `ms`.
  bool Quiet(int ms) { return Read(1, ms).empty(); }

 private:
  int fd_ = -1;
};

}  // namespace kovrane::sim::testing
