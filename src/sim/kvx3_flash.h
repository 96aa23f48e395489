// The parameter flash of the simulated KVX3 board and its loader: the 1056-byte machine block
// the board keeps, and the upload handshake that replaces it. From the load command until the
// board has restarted the loader has the line: the board hands it every byte, and it answers
// each step with a byte sent twice (erased 'e', header and pages 'p', stored 's'). A wrong
// header or trailer is not answered, and a loader that hears nothing for a reply gap gives up;
// either way the board returns to its commands with its flash erased.
//
// The board drives the loader on its serving thread under its lock, and keeps the clock: the
// loader says what its steps take, at speed factor 1, and reaches back only through
// Kvx3FlashHost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "link/kvx3_wire.h"
#include "sim/kvx3_default_machine.h"
#include "sim/paced_line.h"

namespace kovrane::sim {

// What the loader needs of the board around it.
class Kvx3FlashHost {
 public:
  virtual ~Kvx3FlashHost() = default;
  // Puts the loader's answer on the line, leaving from `at` on.
  virtual void LoaderSend(const std::uint8_t* bytes, std::size_t count, Nanos at) = 0;
  // The byte a fault rule answers instead of 'p' for the header (page 0) or page 1 to 4.
  virtual std::optional<std::uint8_t> LoaderRefusal(int page) = 0;
  // The block was erased: what the board knows of its machine is gone.
  virtual void FlashErased() = 0;
  // The block was written, its last byte arriving at `at`: the board restarts on it.
  virtual void FlashWritten(Nanos at) = 0;
};

class Kvx3Flash {
 public:
  // Erasing takes its time (the program allows 10 s, so it is capped well below whatever the
  // speed factor); the restart after a load stays under the 600 ms the program waits before it
  // identifies the board again.
  static constexpr int kEraseMs = 1500;
  static constexpr Nanos kEraseCapNs = 5000 * 1'000'000LL;
  static constexpr int kRestartMs = 400;
  static constexpr Nanos kRestartCapNs = 500 * 1'000'000LL;

  explicit Kvx3Flash(Kvx3FlashHost* host) : host_(host) {}

  // The flash at power-on: `given` (1056 bytes), or the demo machine, of which a board on an
  // older parameter version holds only the part its version knows, with the checksum over
  // that part. Any upload is forgotten.
  void PowerOn(const std::vector<std::uint8_t>& given, int parameter_version);
  const ParameterBlock& block() const { return block_; }
  // From the load command until the board has restarted: every byte goes to TakeByte.
  bool loading() const { return stage_ != Stage::kOff; }

  // The load command was confirmed: the block is erased (the board answers once kEraseMs
  // have passed, scaled, by calling Erased).
  void Erase();
  // Erasing ended at `at`: the answer, and the loader listens for the header.
  void Erased(Nanos at, std::vector<std::uint8_t>* answer);
  void TakeByte(std::uint8_t byte, Nanos arrival);
  // When the loader gives up unless another byte arrives; nothing while it listens to none.
  std::optional<Nanos> StallDeadline() const;
  // The upload failed: the block stays erased and the board returns to its commands.
  void Abort();
  // The board has restarted on the written block.
  void Restarted() { stage_ = Stage::kOff; }

 private:
  enum class Stage { kOff, kErasing, kHeader, kPages, kTail, kRestarting };

  // 'p' twice for the header (page 0) or a page, unless a rule refuses it. False when the
  // upload ended there.
  bool AcknowledgePage(int page, Nanos arrival);

  Kvx3FlashHost* host_;
  ParameterBlock block_{};
  Stage stage_ = Stage::kOff;
  std::vector<std::uint8_t> loaded_;  // bytes of the header, then of the block and trailer
  Nanos heard_ = 0;                   // the last byte received or acknowledged
};

}  // namespace kovrane::sim
