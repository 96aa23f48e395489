/*
 * Opens the serial line to the board, identifies it, and keeps the session shared by the rest of
 * the link: parameters, origins, speeds and connection state. Operations that change the session
 * hold MachineLock through a MachineGuard, then call the Imm_ commands, which take LinkLock inside
 * it. KVX1InitCom must have found a board before the operations that test session.connected do
 * anything; without one they return 0 and leave the board alone. Origins exist twice: new_origins
 * is the working copy, and stored_origins is the one written to the settings and sent to the
 * board.
 */
#include "link/session.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "config/settings.h"
#include "link/com.h"
#include "link/controller.h"
#include "link/protocol.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/ui_port.h"
#include "shell/error_codes.h"
#include "shell/error_text.h"
#include "shell/message_box.h"
#include "shell/string_table.h"
#include "shell/wait_bar.h"

namespace kovrane::link {
namespace {

constexpr int kLastPort = 10;
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr int kQuitExitCode = 18;
constexpr int kStringConnecting = 153;
constexpr int kStringConnected = 154;
constexpr int kStringLastPortFailed = 155;
constexpr int kStringUseWithoutMachine = 156;
constexpr int kStringErasingFlash = 158;
constexpr int kStringCaution = 511;
constexpr int kStringNoPortOpened = 602;
constexpr int kStringCheckMachine = 622;

// The board's flash takes whole 256-byte pages, then the rest of the block.
constexpr int kPageBytes = 256;
constexpr int kWholePages = 4;
constexpr std::uint8_t kUploadTail[2] = {0x87, 0x00};
constexpr int kRestartMs = 600;

void Warn(const std::string& text) { shell::MessageBox(text); }

// On success the port stays open for the session. When identification fails it is closed again, so
// the next candidate can be opened. `opened` is only ever set to true, so over several calls it
// tells whether at least one port could be opened.
int OpenAndIdentify(int port, int baud, bool* unprogrammed, bool* opened) {
  if (const int error = ComOpen(port, baud, 8, kTwoStopBits, kNoParity, false, false)) {
    return error;
  }
  *opened = true;
  const int result = KVX1Identify(unprogrammed);
  if (result) ComClose();
  return result;
}

// The header of a parameter upload: five 16-bit words.
constexpr std::uint8_t kUploadHeader[10] = {0x87, 0x00, 0x04, 0x00, 0x10,
                                            0x00, 0x05, 0x00, 0x87, 0x00};

// Steps 3 to 8 of an upload, the block being in controller units. Holds LinkLock throughout, as
// nothing else may talk to a board busy with its flash.
int Upload(const config::MachineParams& block) {
  LinkGuard guard;
  // The board paces the upload with single letters: 'e' after the load command, 'p' after the
  // header and after each whole page, 's' once the remainder and the tail are in. Sending ahead of
  // the expected letter would break this exchange.
  if (const int error = Imm_ParamLoadKVX1()) return error;
  shell::ChangeIndication(shell::FormatString(kStringErasingFlash, {10}));
  if (const int error = ComExpectByte('e', true, 10)) return error;

  int error = ComWrite(kUploadHeader, sizeof kUploadHeader);
  if (!error) error = ComExpectByte('p', true, 1);
  if (error) {
    Warn("Echec de l'émission de l'entête PARAM");
    return error;
  }
  // Four pages of 256 bytes cover offsets 0 to 1023; the first failure ends the loop and falls
  // through to the common error exit below.
  for (int page = 0; page < kWholePages && !error; ++page) {
    error = ComWrite(block.bytes.data() + kPageBytes * page, kPageBytes);
    if (!error) {
      error = ComExpectByte('p', true, 1);
      if (error) Warn("Pas de p\nChargement échoué");
    }
  }
  // The remainder starts at offset 1024 and gets no 'p' of its own: the tail follows at once, and
  // the next letter awaited is 's'.
  if (!error) {
    error = ComWrite(block.bytes.data() + kPageBytes * kWholePages,
                     config::kParamBlockSize - kPageBytes * kWholePages);
  }
  if (!error) error = ComWrite(kUploadTail, sizeof kUploadTail);
  if (error) {
    Warn("Problème d'émission");
    return error;
  }
  if (const int failed = ComExpectByte('s', true, 1)) {
    Warn("Chargement échoué");
    return failed;
  }

  platform::SleepMs(kRestartMs);  // the board restarts on its new parameters
  bool unprogrammed = false;
  // Identification comes first because it sets the length, 6 or 12, of the block read next.
  // Reading it again replaces the identification held from before the restart.
  if (const int failed = Imm_IdentKVX1(&unprogrammed)) return failed;
  std::uint8_t ident[12] = {};
  int length = 0;
  if (const int failed = Imm_ReadIdentKVX1(ident, &length)) return failed;
  std::copy(ident, ident + 12, Session().ident.begin());
  Session().ident_length = length;
  // Reached only after the board has accepted the block and answered again, so a failed upload
  // leaves the last-machine file as it was. The block is written in controller units.
  return config::WriteParameterFile(config::kLastMachineFile, true, block);
}

}  // namespace

// The reference is to live shared state; hold MachineLock while using it.
SessionState& Session() { return CurrentController().session; }

platform::ReentrantLock& MachineLock() { return CurrentController().machine_lock; }

void SetFatalExitHandler(std::function<void(int)> handler) {
  Controller& controller = CurrentController();
  std::lock_guard lock(controller.fatal_exit_mutex);
  controller.fatal_exit = std::move(handler);
}

// Applies to guards built afterwards; a wait already under way keeps the bound it started with.
void SetMachineLockBoundMs(std::int64_t bound_ms) {
  CurrentController().machine_lock_bound_ms.store(bound_ms);
}

// Waits for MachineLock no longer than the configured bound. On a timeout the user is told and the
// program is ended. A handler that returns leaves the guard not held, which is why callers test
// held() before touching the session. The lock is reentrant, so KVX1InitCom can call KVX1Identify,
// which takes it again.
MachineGuard::MachineGuard(const char* function)
    : held_(MachineLock().TryLockFor(CurrentController().machine_lock_bound_ms.load())) {
  if (held_) return;
  shell::MessageBox(std::string("Erreur sectionCritique fonction ") + function +
                        ". Fermeture du pilote afin de prévenir tout dommage.",
                    platform::MessageButtons::kOk, platform::MessageIcon::kError);
  // The handler is copied under the mutex and called after its release, so it may itself call
  // SetFatalExitHandler without deadlock.
  std::function<void(int)> handler;
  {
    Controller& controller = CurrentController();
    std::lock_guard lock(controller.fatal_exit_mutex);
    handler = controller.fatal_exit;
  }
  // No motion may run with origins the program can no longer vouch for: end here.
  if (handler) {
    handler(0);
  } else {
    std::exit(0);
  }
}

MachineGuard::~MachineGuard() {
  if (held_) MachineLock().Unlock();
}

// Tries the port given in `port` first (0 means no preference), then 1 to 10. A return of 0 does
// not prove a connection: it is also the result when the user agrees to work without the machine,
// so callers must look at session.connected. `port` is changed only when a board is found.
int KVX1InitCom(int baud, int* port, bool* unprogrammed) {
  MachineGuard guard("KVX1InitCom");
  if (!guard.held()) return err::kCancelled;
  SessionState& session = Session();
  shell::ChangeIndication(kStringConnecting);

  int first_error = 0;
  bool any_opened = false;
  int failed_port = 0;
  // Keeps the first error met, in the order tried, for the final message; later failures do not
  // replace it.
  auto try_port = [&](int candidate) {
    const int error = OpenAndIdentify(candidate, baud, unprogrammed, &any_opened);
    if (error == 0) return true;
    if (!first_error) first_error = error;
    return false;
  };

  int found = 0;
  if (*port != 0) {
    if (try_port(*port)) {
      found = *port;
    } else {
      failed_port = *port;
    }
  }
  for (int candidate = 1; !found && candidate <= kLastPort; ++candidate) {
    // The preferred port has already failed and is not tried twice: with 3 preferred, the scan
    // goes 1, 2, 4 and so on to 10.
    if (*port != 0 && candidate == failed_port) continue;
    if (try_port(candidate)) found = candidate;
  }

  if (found) {
    *port = found;
    session.connected = true;
    session.port = found;
    session.baud = baud;
    session.unprogrammed = *unprogrammed;
    shell::ChangeIndication(kStringConnected);
    return 0;
  }

  session.connected = false;
  std::string text;
  if (!any_opened) {
    text = shell::LoadString(kStringNoPortOpened);
  } else {
    text = shell::FormatString(kStringLastPortFailed, {shell::TexteErreur(first_error)}) +
           shell::LoadString(kStringCheckMachine);
  }
  text += shell::LoadString(kStringUseWithoutMachine);
  const platform::MessageAnswer answer =
      platform::Ui().ShowMessage(text, shell::LoadString(kStringCaution),
                                 platform::MessageButtons::kYesNo, platform::MessageIcon::kWarning);
  // Refusing to work without the machine posts the quit message and returns; the program ends when
  // its message loop handles it.
  if (answer == platform::MessageAnswer::kNo) {
    platform::PostQuitMessage(kQuitExitCode);
    return err::kCancelled;
  }
  return 0;
}

int KVX1Identify(bool* unprogrammed) {
  MachineGuard guard("KVX1Identify");
  if (!guard.held()) return err::kCancelled;
  if (const int error = Imm_IdentKVX1(unprogrammed)) return error;
  Session().unprogrammed = *unprogrammed;
  // An unprogrammed board counts as success, but its identification block is not read and the
  // session keeps the previous one.
  if (*unprogrammed) return 0;
  std::uint8_t block[12] = {};
  int length = 0;
  if (const int error = Imm_ReadIdentKVX1(block, &length)) return error;
  std::copy(block, block + 12, Session().ident.begin());
  Session().ident_length = length;
  return 0;
}

int KVX1SendParameters() {
  MachineGuard guard("KVX1SendParameters");
  if (!guard.held()) return err::kCancelled;
  SessionState& session = Session();
  if (!session.connected) return 0;
  // The session's own block is converted in place, so it must be turned back after the upload,
  // whether that succeeded or not. The checksum is set after the conversion because it has to
  // cover the bytes actually sent.
  if (const int error = config::ToControllerUnits(&session.params)) return error;
  session.params.SetChecksum();
  const int result = Upload(session.params);
  config::ToWorkingUnits(&session.params);
  return result;
}

int KVX1ReadParameters(int version) {
  MachineGuard guard("KVX1ReadParameters");
  if (!guard.held()) return err::kCancelled;
  SessionState& session = Session();
  if (!session.connected) return 0;
  std::vector<std::uint8_t> block;
  if (const int error = Imm_ReadParamKVX1(version, &block)) return error;
  // The old parameters are dropped only once the read has succeeded. A longer block is cut at
  // kParamBlockSize, and a shorter one leaves the rest at its default. The bytes are kept as
  // received, with no unit conversion and no new derived speeds.
  session.params = config::MachineParams();
  std::copy(block.begin(), block.begin() + std::min<std::size_t>(block.size(),
                                                                  config::kParamBlockSize),
            session.params.bytes.begin());
  return 0;
}

void KVX1SetEpaisseurBrut(double thickness_mm) {
  MachineGuard guard("KVX1SetEpaisseurBrut");
  if (!guard.held()) return;
  SessionState& session = Session();
  const double previous = config::ReadReal(config::settings::kEpaisCorrect);
  config::WriteReal(config::settings::kEpaisCorrect, thickness_mm);
  // Both Z origins move by the difference, not to the new value: going from 10 to 12.5 mm raises
  // each by 2.5. Only the stored one is written to the settings.
  const double change = thickness_mm - previous;
  session.thickness_mm = thickness_mm;
  session.new_origins[2] += change;
  session.stored_origins[2] += change;
  config::WriteReal(config::settings::kOriginePieceAxe, session.stored_origins[2], 2);
}

double KVX1GetEpaisseurBrut() { return config::ReadReal(config::settings::kEpaisCorrect); }

int KVX1SortieTbord(bool save) {
  MachineGuard guard("KVX1SortieTbord");
  if (!guard.held()) return err::kCancelled;
  SessionState& session = Session();
  // Without `save` nothing changes: the stored origins and the settings keep their values, and
  // new_origins keeps its unsaved edits.
  if (save) {
    session.stored_origins = session.new_origins;
    for (int axis = 4; axis >= 0; --axis) {
      config::WriteReal(config::settings::kOriginePieceAxe, session.stored_origins[axis], axis);
    }
  }
  return 0;
}

int KVX1ReadPositions(std::array<double, 5>* positions) {
  MachineGuard guard("KVX1ReadPositions");
  if (!guard.held()) return err::kCancelled;
  std::array<std::int32_t, 5> pulses = {};
  if (const int error = Imm_PosKVX1(&pulses)) return error;
  const config::MachineParams& params = Session().params;
  for (int axis = 0; axis < 5; ++axis) {
    (*positions)[axis] = pulses[axis] * static_cast<double>(params.UnitsPerPulse(axis));
  }
  const double ratio = config::ReadReal(config::settings::kRapportReduction4emeAxe);
  // The fourth axis is measured before its reduction, so with a ratio of 4 a reading of 2 rad
  // becomes 0.5. Zero means no division.
  if (ratio != 0) (*positions)[3] /= ratio;
  return 0;
}

int KVX1SetOriginFromPosition(int axis) {
  MachineGuard guard("KVX1SetOriginFromPosition");
  if (!guard.held()) return err::kCancelled;
  SessionState& session = Session();
  if (!session.connected || axis < 0 || axis > 4) return 0;
  std::array<double, 5> position = {};
  if (const int error = KVX1ReadPositions(&position)) return error;
  switch (axis) {
    case 1:
    case 2:
      // Axes 1 and 2 are counted from the far end of the travel, which is held in eighths: 2400
      // gives 300, and at position 120 the origin is 180. Only new_origins changes;
      // KVX1SortieTbord(true) makes it permanent.
      session.new_origins[axis] = session.params.TravelMaxEighths(axis) * 0.125 - position[axis];
      break;
    default:
      session.new_origins[axis] = position[axis];
      break;
  }
  return 0;
}

// Expresses origins relative to the homing position, with the sign reversed on axes 1 and 2:
// homing at 300 and an origin of 180 give 120, while on axis 0 homing at 10 and an origin of 50
// give 40.
std::array<double, 5> BoardOrigins(const std::array<double, 5>& origin,
                                   const config::MachineParams& p) {
  return {origin[0] - p.HomingPosition(0), p.HomingPosition(1) - origin[1],
          p.HomingPosition(2) - origin[2], origin[3] - p.HomingPosition(3),
          origin[4] - p.HomingPosition(4)};
}

double FourthAxisReductionRatio() {
  const double ratio = config::ReadReal(config::settings::kRapportReduction4emeAxe);
  // Zero or a negative setting becomes 1, so the multiplication in Imm_OriginsKVX1 leaves the
  // angle unchanged.
  return ratio > 0 ? ratio : 1;
}

int SendStoredOrigins() {
  MachineGuard guard("SendStoredOrigins");
  if (!guard.held()) return err::kCancelled;
  const SessionState& session = Session();
  if (!session.connected) return 0;
  return Imm_OriginsKVX1(BoardOrigins(session.stored_origins, session.params),
                         FourthAxisReductionRatio());
}

void LoadStoredOrigins(double z_reference_mm) {
  MachineGuard guard("LoadStoredOrigins");
  if (!guard.held()) return;
  SessionState& session = Session();
  for (int axis = 0; axis < 5; ++axis) {
    // Z alone has a fallback, the caller's reference height; the other axes use the plain read.
    session.stored_origins[axis] =
        axis == 2 ? config::ReadRealOr(config::settings::kOriginePieceAxe, z_reference_mm, axis)
                  : config::ReadReal(config::settings::kOriginePieceAxe, axis);
  }
  session.new_origins = session.stored_origins;
  session.thickness_mm = config::ReadReal(config::settings::kEpaisCorrect);
}

// Expects working units, since the speeds are derived directly from the block. Jog speeds are half
// the rapid ones, and the angular one is also turned into radians: 90 deg/s gives 45 deg/s, about
// 0.785 rad/s.
void SetSessionParameters(const config::MachineParams& working_params) {
  MachineGuard guard("SetSessionParameters");
  if (!guard.held()) return;
  SessionState& session = Session();
  session.params = working_params;
  session.speeds = config::DeriveSpeeds(working_params);
  session.xy_jog_mm_min = session.speeds.xy_rapid_mm_min / 2;
  session.z_jog_mm_min = session.speeds.z_rapid_mm_min / 2;
  session.angular_jog_rad_s = session.speeds.angular_deg_s / 2 * kRadiansPerDegree;
  session.tool_sensor = {working_params.ToolSensorX(), working_params.ToolSensorY()};
}

}  // namespace kovrane::link
