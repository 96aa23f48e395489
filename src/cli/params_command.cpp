// `kovrane-cli params show|check FILE.qmp` and `params read|upload FILE.qmp`: machine-parameter
// files, and the block in a controller's flash (--device or --sim).
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "cli/controller.h"
#include "config/machine_params.h"
#include "link/com.h"
#include "link/protocol.h"
#include "link/session.h"
#include "shell/error_text.h"

namespace kovrane::cli {
namespace {

// Indexed by axis number. Show loops up to config::kAxisCount, so there must be at least that many
// names here.
const char* const kAxes[] = {"X", "Y", "Z", "A", "C"};

// The kinds are single bits, compared as whole values: 4 gives QUAD, while 0 or a combination such
// as 3 gives "none".
const char* DriverName(int kind) {
  switch (kind) {
    case 1: return "PP";
    case 2: return "PMSM";
    case 4: return "QUAD";
    case 8: return "CD";
    default: return "none";
  }
}

// Prints the operator's text of the error, followed by what it concerns when that is given, and
// returns the exit code for the caller to pass on.
int Fail(int error, const std::string& what = "") {
  std::fprintf(stderr, "%s%s%s\n", shell::TexteErreur(error).c_str(), what.empty() ? "" : ": ",
               what.c_str());
  return kExitFailed;
}

// Every named field, in working units.
void Show(const config::MachineParams& file) {
  // The conversion works in place, so it is done on a copy. The checksum lines below ask the
  // untouched file, since the converted bytes are no longer the ones the stored checksum was made
  // for.
  config::MachineParams p = file;
  config::ToWorkingUnits(&p);
  std::printf("Model: %s\n", p.ModelName().c_str());
  std::printf("Checksum: 0x%04X (%s)\n", file.StoredChecksum(),
              file.ChecksumValid() ? "holds" : "does not hold");
  std::printf("Internal frequency: %g Hz (field %g)\n", p.InternalFrequencyHz(),
              p.InternalFrequencyField());
  std::printf("Minimum speed: %g mm/s\nBall-bearing distance: %g mm\n", p.MinimumSpeed(),
              p.BallBearingDistance());
  // The length is held in quarters of a millimetre: a field of 10 prints as 2.5 mm.
  std::printf("Accuracy: %g mm\nReduced acceleration up to: %g mm\n", p.AccuracyMm(),
              p.ReducedAccelerationLengthQuarterMm() / 4.0);
  std::printf("Handwheel slow resolutions: %g, %g\n", p.HandwheelSlowResolution(0),
              p.HandwheelSlowResolution(1));
  const char* const options[] = {"tool sensor",  "homing after door", "spindle regulation",
                                 "spindle fault input", "lubrication", "handwheel",
                                 "drivers validated"};
  std::string names;
  // Bit n goes with options[n]: 0x0005 lists "tool sensor, spindle regulation". Bits above the
  // seventh have no name and show only in the hexadecimal value.
  for (int bit = 0; bit < 7; ++bit) {
    if (p.Options() & (1 << bit)) names += (names.empty() ? "" : ", ") + std::string(options[bit]);
  }
  std::printf("Options: 0x%04X (%s)\n", p.Options(), names.empty() ? "none" : names.c_str());
  for (int axis = 0; axis < config::kAxisCount; ++axis) {
    // The first three axes are linear and print in millimetres, the others are rotary and print in
    // radians. Travel limits are held in eighths of the unit, so 2400 prints as 300.
    const bool linear = axis < 3;
    const char* unit = linear ? "mm" : "rad";
    std::printf("Axis %s: %s, driver %s, travel %g to %g %s, %g pulses/%s, %g %s/pulse, "
                "max speed %g %s/s, %g %s per screw turn, %d microsteps per turn, homing at %g %s, "
                "delta Hz %g, inversion fault %g, currents %u/%u/%u\n",
                kAxes[axis], p.AxisActive(axis) ? "active" : "inactive",
                DriverName(p.DriverKind(axis)), p.TravelMinEighths(axis) / 8.0,
                p.TravelMaxEighths(axis) / 8.0, unit, p.PulsesPerUnit(axis), unit,
                p.UnitsPerPulse(axis), unit, p.MaxSpeed(axis), unit, p.StepPerScrewTurn(axis), unit,
                p.MicrostepsPerMotorTurn(axis), p.HomingPosition(axis), unit, p.DeltaHz(axis),
                p.InversionFault(axis), p.NominalCurrent(axis), p.ResonantCurrent(axis),
                p.ReducedCurrent(axis));
  }
  for (int zone = 0; zone < 4; ++zone) {
    std::printf("Restriction zone %d: %s, X limit %d, Y limit %d\n", zone + 1,
                p.ZoneEnabled(zone) ? "on" : "off", p.ZoneXLimit(zone), p.ZoneYLimit(zone));
  }
  std::string ports;
  for (int i = 0; i < 15; ++i) ports += " " + std::to_string(p.ToolChangerPort(i));
  std::printf("Tool changer: options 0x%02X%s, inputs and outputs%s\n", p.ToolChangerOptions(),
              p.ToolChangerClose() ? ", close" : "", ports.c_str());
}

// The version comes first because the read needs it. The read leaves its result in the session's
// parameters, replacing what was there, and *block is set only on success.
int ReadFromController(config::MachineParams* block) {
  int version = 0;
  if (const int error = link::Imm_ParamVersionKVX1(&version)) return error;
  if (const int error = link::KVX1ReadParameters(version)) return error;
  *block = link::Session().params;  // as read: controller units
  return 0;
}

// Opens the controller's line and identifies the board, as the session would have.
int Connect() {
  // Marks the session connected only when the line is open and the board has answered. It does not
  // close the line on failure; the caller does that.
  if (const int error = OpenControllerLine()) return error;
  bool unprogrammed = false;
  if (const int error = link::Imm_IdentKVX1(&unprogrammed)) return error;
  link::Session().connected = true;
  return 0;
}

}  // namespace

int RunParamsCommand(Arguments& arguments) {
  const Command& command = *FindCommand("params");
  std::vector<std::string> words;
  if (!arguments.Positionals(&words)) return UsageError(command, arguments.error());
  if (words.size() != 2) return UsageError(command, "expected an action and a file");
  const std::string& action = words[0];
  const std::string& path = words[1];

  if (action == "show" || action == "check") {
    config::MachineParams block;
    if (const int error = config::ReadParameterFile(path, false, &block)) return Fail(error, path);
    // Show does not ask whether the block is usable, so a file with a wrong checksum can still be
    // looked at. Check prints nothing on success: the exit code is the answer.
    if (action == "show") Show(block);
    if (action == "check") {
      if (const int error = config::CheckUsableBlock(block)) return Fail(error, path);
    }
    return kExitOk;
  }
  if (action != "read" && action != "upload") return UsageError(command, "unknown action " + action);
  // The action and the controller options are tested before Connect, so a usage error leaves no
  // line open.
  if (Controller().device.empty() && !Controller().simulated) {
    return UsageError(command, "no controller: give --device PATH or --sim");
  }

  // From here the first error stays in result and makes the later steps skip themselves, so that
  // control still reaches ComClose at the end, even when Connect itself failed.
  int result = Connect();
  config::MachineParams block;
  if (result == 0 && action == "read") {
    result = ReadFromController(&block);
    // The block is written as read, without the usability check: one whose checksum does not hold
    // is saved too, and the message says so.
    if (result == 0) result = config::WriteParameterFile(path, false, block);
    if (result == 0) {
      std::printf("Read the controller's block into %s (checksum %s)\n", path.c_str(),
                  block.ChecksumValid() ? "holds" : "does not hold");
    }
  } else if (result == 0) {
    result = config::ReadParameterFile(path, false, &block);
    // An unusable file is refused here, before anything is sent to the flash.
    if (result == 0) result = config::CheckUsableBlock(block);
    // The program keeps the block in working units (floats), so what goes to the flash is the
    // file's block after that round trip: that is what must come back.
    config::MachineParams sent;
    if (result == 0) {
      config::MachineParams working = block;
      config::ToWorkingUnits(&working);
      // KVX1SendParameters takes no argument: it sends the block set here in the session, which is
      // why this has to come first.
      link::SetSessionParameters(working);
      sent = working;
      result = config::ToControllerUnits(&sent);
      // The checksum is set last, because the conversion back has just rewritten the bytes it is
      // computed from.
      sent.SetChecksum();
    }
    if (result == 0) result = link::KVX1SendParameters();
    config::MachineParams back;
    if (result == 0) result = ReadFromController(&back);
    // Compared with the local copy, since reading back has overwritten the session's parameters. A
    // difference has no error code of its own, so this path prints its message, closes the line
    // and returns by itself.
    if (result == 0 && back.bytes != sent.bytes) {
      std::fprintf(stderr, "kovrane-cli: the block read back differs from the one uploaded\n");
      link::ComClose();
      return kExitFailed;
    }
    if (result == 0) std::printf("Uploaded %s and read it back: identical\n", path.c_str());
  }
  link::ComClose();
  return result ? Fail(result, path) : kExitOk;
}

}  // namespace kovrane::cli
