// A pseudo-terminal pair: the simulated boards serve on the master side and the program opens
// the terminal side by its path, exactly as it would open a real serial device.
#pragma once

#include <string>

namespace kovrane::sim {

class PseudoTerminal {
 public:
  PseudoTerminal() = default;
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Creates the pair in raw mode. Returns 0 or an errno value.
  int Open();
  // Closes the master side: to the program the device has vanished.
  void Close();

  int master_fd() const { return master_; }
  const std::string& device_path() const { return path_; }

 private:
  int master_ = -1;
  // Held open so that the pair survives the program closing and reopening its side.
  int keep_alive_ = -1;
  std::string path_;
};

}  // namespace kovrane::sim
