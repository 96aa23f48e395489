// A scripted peer on the board's side of a pseudo-terminal: for each step it reads the request
// the program sends, then answers the bytes the test wrote down. Tests of the serial layer and
// of the protocol's edge cases use it where the simulated board would be too polite.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "link/com.h"
#include "sim/pty.h"

namespace kovrane::link {

using Bytes = std::vector<std::uint8_t>;

class ScriptedPeer {
 public:
  ScriptedPeer() { pty_.Open(); }
  ~ScriptedPeer() {
    Finish();
    ComClose();
    SetComDevicePath(kPort, "");
  }

  static constexpr int kPort = 3;
  // Points the port at this peer and opens it as the controller's line is opened.
  int Open() {
    SetComDevicePath(kPort, pty_.device_path());
    return ComOpen(kPort, 38400, 8, kTwoStopBits, kNoParity, false, false);
  }

  // After `request_bytes` more bytes from the program, wait `delay_ms`, then write `reply`.
  ScriptedPeer& Then(int request_bytes, Bytes reply, int delay_ms = 0) {
    steps_.push_back({request_bytes, std::move(reply), delay_ms});
    return *this;
  }
  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  // Waits for the script to end; returns the requests received, one per step.
  std::vector<Bytes> Finish() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }
  // Bytes written to the program now, outside any script.
  void Write(const Bytes& bytes) { WriteAll(bytes); }
  Bytes ReadAvailable(int wait_ms) {
    Bytes bytes;
    pollfd item{pty_.master_fd(), POLLIN, 0};
    while (poll(&item, 1, wait_ms) > 0) {
      std::uint8_t buffer[256];
      const ssize_t n = read(pty_.master_fd(), buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.insert(bytes.end(), buffer, buffer + n);
      wait_ms = 20;
    }
    return bytes;
  }
  void Vanish() { pty_.Close(); }

 private:
  struct Step {
    int request_bytes;
    Bytes reply;
    int delay_ms;
  };

  void WriteAll(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(pty_.master_fd(), bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else {
        pollfd item{pty_.master_fd(), POLLOUT, 0};
        poll(&item, 1, 100);
      }
    }
  }

  void Run() {
    for (const Step& step : steps_) {
      Bytes request;
      pollfd item{pty_.master_fd(), POLLIN, 0};
      while (static_cast<int>(request.size()) < step.request_bytes && poll(&item, 1, 5000) > 0) {
        std::uint8_t byte = 0;
        if (read(pty_.master_fd(), &byte, 1) == 1) request.push_back(byte);
      }
      received_.push_back(request);
      if (step.delay_ms) usleep(static_cast<useconds_t>(step.delay_ms) * 1000);
      WriteAll(step.reply);
    }
  }

  sim::PseudoTerminal pty_;
  std::vector<Step> steps_;
  std::vector<Bytes> received_;
  std::thread thread_;
};

}  // namespace kovrane::link
