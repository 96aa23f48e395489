// The controller session: the program's standing relation with one KVX3 board. It finds the
// board on a serial port and identifies it, keeps what it learnt (connected or not, board type,
// firmware versions), uploads the machine-parameter block to the board's flash and reads it back,
// and keeps the workpiece origins and thickness the board works with.
//
// Session values are read and written only under MachineLock, which every operation combining
// several controller commands holds; LinkLock is taken inside it for each exchange, never the
// other way round. When the program is used without the machine (connected false), the
// operations that need the board return 0 without doing anything.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "config/machine_params.h"
#include "platform/reentrant_lock.h"

namespace kovrane::link {

struct SessionState {
  // The door thread reads it without MachineLock, so it is atomic; written under MachineLock.
  std::atomic<bool> connected{false};
  int port = 0;
  int baud = 38400;
  bool unprogrammed = false;
  int ident_length = 0;  // 6 or 12 once identified
  std::array<std::uint8_t, 12> ident{};
  // Word 0 of the identification block (1002, 1004).
  int board_type() const { return ident[0] | ident[1] << 8; }
  config::MachineParams params;  // working units
  std::array<double, 5> stored_origins{};  // mm and radians, as the board was last given them
  std::array<double, 5> new_origins{};     // being edited on the dashboard
  double thickness_mm = 0;
  config::DerivedSpeeds speeds;
  // Jog speeds the dashboard and the machine operations set (half the maxima to begin with).
  double xy_jog_mm_min = 0;
  double z_jog_mm_min = 0;
  double angular_jog_rad_s = 0;
  // The tool sensor in machine coordinates, X and Y (-1: not registered).
  std::array<double, 2> tool_sensor = {-1, -1};
};

// The session (valid under MachineLock).
SessionState& Session();
// Whether the program works with the machine; readable without MachineLock.
inline bool IsConnected() { return Session().connected; }

// Guards the session and every operation that combines several controller commands.
platform::ReentrantLock& MachineLock();
// How long a thread waits for MachineLock before the program gives up on itself: longer than
// the longest holder (a homing holds it up to its bound). Tests may shorten it.
inline constexpr std::int64_t kMachineLockBoundMs = 360'000;
void SetMachineLockBoundMs(std::int64_t bound_ms);

// Holds MachineLock for a scope. When it cannot be taken within the bound, the fatal message
// naming `function` is shown and the program ends (held() is false only when the end was
// intercepted, in tests).
class MachineGuard {
 public:
  explicit MachineGuard(const char* function);
  ~MachineGuard();
  MachineGuard(const MachineGuard&) = delete;
  MachineGuard& operator=(const MachineGuard&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

// How the program ends after a fatal lock failure (default: exit with code 0).
void SetFatalExitHandler(std::function<void(int)> handler);

// Opens the session: finds the board (the given port, or ports 1 to 10 when it is 0 or fails),
// identifies it. Returns 0 (connected, or the operator chose to go on without the machine) or
// -1 when the operator chose to quit (the quit message with code 18 is posted).
int KVX1InitCom(int baud, int* port, bool* unprogrammed);
// Asks the board who it is: `unprogrammed` when only its bootloader answers ('A'); otherwise its
// identification block is read into the session.
int KVX1Identify(bool* unprogrammed);
// Uploads the session's block to the board's flash and identifies the board again.
int KVX1SendParameters();
// Reads the board's block (controller units) into the session's block.
int KVX1ReadParameters(int version);
void KVX1SetEpaisseurBrut(double thickness_mm);
double KVX1GetEpaisseurBrut();
int KVX1SortieTbord(bool save);
int KVX1SetOriginFromPosition(int axis);
// The five positions read from the board: X, Y, Z in mm, A, C in radians (A divided by the
// fourth-axis reduction ratio).
int KVX1ReadPositions(std::array<double, 5>* positions);

// Work origins in the board's frame: X and A, C counted from the axis reference, Y and Z back
// towards it.
std::array<double, 5> BoardOrigins(const std::array<double, 5>& origins,
                                   const config::MachineParams& working_params);
// The fourth axis's reduction ratio the board's A values are multiplied by (1 when the setting
// is not above 0).
double FourthAxisReductionRatio();
// Gives a connected board the session's stored origins (Imm_OriginsKVX1); 0 without a board.
int SendStoredOrigins();

// Reads the stored origins (the Z origin defaulting to the machine's Z reference) and the
// thickness from the settings into the session; the new origins start equal to them.
void LoadStoredOrigins(double z_reference_mm);
// Loads the working block into the session, derives the speeds from it and starts the jog
// speeds at half the maxima and the tool sensor where the block registers it.
void SetSessionParameters(const config::MachineParams& working_params);

}  // namespace kovrane::link
