// The paced serial line both simulated boards serve on. Received bytes are kept until the
// parser has consumed them, compacted once a read chunk's worth lies behind it; sent bytes are
// kept until the terminal has taken them.
#include "sim/paced_line.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>

namespace kovrane::sim {
namespace {

constexpr Nanos kMs = 1'000'000;
// How long to wait before looking again at a terminal nobody holds open.
constexpr Nanos kHangUpPauseNs = 5 * kMs;

}  // namespace

Nanos NowNs() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// For example, 10 bits at 115200 baud take 86806 ns. A baud of 0 or less counts as unpaced, which
// also keeps it out of the division.
Nanos PacedLine::ByteTimeNs(bool pace, int baud, int bits_per_byte) {
  if (!pace || baud <= 0) return 0;
  return static_cast<Nanos>(std::llround(1e9 * bits_per_byte / baud));
}

PacedLine::~PacedLine() { Close(); }

int PacedLine::Open(Nanos byte_ns) {
  Close();
  if (const int error = pty_.Open(); error != 0) return error;
  // Non-blocking, so neither the write in Wake nor the read in Wait can stall its thread.
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    // Saved before closing the terminal, which may change errno.
    const int error = errno;
    pty_.Close();
    return error;
  }
  fd_ = pty_.master_fd();
  byte_ns_ = byte_ns;
  in_.clear();
  in_arrival_.clear();
  in_head_ = 0;
  last_arrival_ = 0;
  out_.clear();
  out_due_.clear();
  out_head_ = 0;
  line_free_ = 0;
  out_blocked_ = false;
  return 0;
}

void PacedLine::Close() {
  Vanish();
  if (wake_fd_ >= 0) close(wake_fd_);
  wake_fd_ = -1;
}

// With fd_ at -1, Flush returns at once and ppoll skips the entry, so Wait still sleeps on its
// time and the wake-up event alone.
void PacedLine::Vanish() {
  pty_.Close();
  fd_ = -1;
}

// The event keeps a count until Wait reads it: a Wake sent before Wait begins cuts that wait
// short, and several together end just one.
void PacedLine::Wake() {
  if (wake_fd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wake_fd_, &one, sizeof one);
}

void PacedLine::Enqueue(const std::uint8_t* bytes, std::size_t count, Nanos start_ns) {
  if (byte_ns_ == 0) {
    out_.insert(out_.end(), bytes, bytes + count);
    // A due time of 0 lies before any clock reading, so the next Flush sends these bytes.
    out_due_.insert(out_due_.end(), count, 0);
    return;
  }
  // With 100 ns a byte, a start at 900 and the line busy until 1000, two bytes are due at 1100 and
  // 1200, and the line is free at 1200.
  Nanos t = std::max(start_ns, line_free_);
  for (std::size_t i = 0; i < count; ++i) {
    t += byte_ns_;
    out_.push_back(bytes[i]);
    out_due_.push_back(t);
  }
  if (count > 0) line_free_ = t;
}

// Due times never decrease along the queue, so the first byte not yet due ends the run to write. A
// partial write moves out_head_ and the loop tries the rest.
void PacedLine::Flush(Nanos now_ns) {
  if (fd_ < 0) return;
  while (out_head_ < out_.size() && !out_blocked_) {
    std::size_t end = out_head_;
    while (end < out_.size() && out_due_[end] <= now_ns) ++end;
    if (end == out_head_) break;
    const ssize_t written = write(fd_, out_.data() + out_head_, end - out_head_);
    if (written > 0) {
      out_head_ += static_cast<std::size_t>(written);
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Stops all writing until Wait sees POLLOUT and clears the flag.
      out_blocked_ = true;
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      out_head_ = out_.size();  // the line is gone: nobody will read these
    }
  }
  if (out_head_ == out_.size()) {
    out_.clear();
    out_due_.clear();
    out_head_ = 0;
  }
}

// Erasing or growing the buffers moves the bytes, so pointers from bytes() and arrivals() do not
// outlast a Wait. The two vectors must change together to keep their indexes matched.
void PacedLine::ReadInput(Nanos now_ns) {
  if (in_head_ == in_.size()) {
    in_.clear();
    in_arrival_.clear();
    in_head_ = 0;
  } else if (in_head_ >= kReadChunk) {
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(in_head_));
    in_arrival_.erase(in_arrival_.begin(),
                      in_arrival_.begin() + static_cast<std::ptrdiff_t>(in_head_));
    in_head_ = 0;
  }
  while (true) {
    const ssize_t count = read(fd_, chunk_.data(), chunk_.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    const auto n = static_cast<std::size_t>(count);
    in_.insert(in_.end(), chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
      // With 100 ns a byte and the last arrival at 1000, two bytes read at 1050 get 1150 and 1250.
      // Two more read at 1200 continue at 1350, not 1300.
      last_arrival_ = byte_ns_ == 0 ? now_ns : std::max(last_arrival_, now_ns) + byte_ns_;
      in_arrival_.push_back(last_arrival_);
    }
    // A short read means the terminal is drained for now, which saves another call.
    if (n < chunk_.size()) return;
  }
}

void PacedLine::Wait(Nanos wake_ns) {
  Flush(NowNs());
  // Skipped while blocked: the head byte is already due, so its time would make the timeout 0 and
  // the loop spin until there is room.
  if (out_head_ < out_.size() && !out_blocked_) wake_ns = std::min(wake_ns, out_due_[out_head_]);
  pollfd fds[2] = {{fd_, static_cast<short>(POLLIN | (out_blocked_ ? POLLOUT : 0)), 0},
                   {wake_fd_, POLLIN, 0}};
  const Nanos wait = std::max<Nanos>(0, wake_ns - NowNs());
  // ppoll takes nanoseconds; poll's whole milliseconds are far coarser than a byte time at common
  // speeds.
  const timespec timeout{static_cast<time_t>(wait / 1'000'000'000),
                         static_cast<long>(wait % 1'000'000'000)};
  const int ready = ppoll(fds, 2, &timeout, nullptr);
  if (ready <= 0) return;
  const Nanos now = NowNs();
  // The waiting bytes go out in the Flush that opens the next Wait.
  if (fds[0].revents & POLLOUT) out_blocked_ = false;
  // Tested before the hang-up, so bytes written just before the other side closed are still read.
  if (fds[0].revents & POLLIN) {
    ReadInput(now);
  } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
    // Nobody holds the terminal side open; do not spin on the hang-up.
    const timespec pause{0, kHangUpPauseNs};
    nanosleep(&pause, nullptr);
  }
  // Reading resets the event's count to 0; left unread, it would end every later Wait at once.
  if (fds[1].revents & POLLIN) {
    std::uint64_t value;
    [[maybe_unused]] const ssize_t drained = read(wake_fd_, &value, sizeof value);
  }
}

}  // namespace kovrane::sim
