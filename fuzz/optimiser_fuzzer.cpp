// libFuzzer harness of the speed optimiser. For any bytes as a TLX program, with a machine's
// planner settings: the optimiser ends with 0 or an error code, never reads or writes outside a
// buffer (AddressSanitizer) and never recurses deep enough to matter; what it writes starts with
// command 200, reads back whole with the TLX reader, opens and closes its non-stop sections in
// turn, and gives every move it plans a finite, positive feed.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "files/optimiser.h"
#include "platform/ui_port.h"
#include "tlx/reader.h"

namespace {

using namespace kovrane;

void Check(bool condition, int line) {
  if (condition) return;
  std::fprintf(stderr, "optimiser_fuzzer: the check of line %d failed\n", line);
  std::abort();
}
#define CHECK(condition) Check(condition, __LINE__)

// Answers every question at once and keeps nothing: a long fuzzing run shows many boxes.
class SilentUi : public platform::UiPort, public platform::WaitBarSink {
 public:
  platform::MessageAnswer ShowMessage(const std::string&, const std::string&,
                                      platform::MessageButtons buttons,
                                      platform::MessageIcon) override {
    return platform::DefaultAnswer(buttons);
  }
  bool ChooseFileToOpen(const platform::FileRequest&, std::string*) override { return false; }
  bool ChooseFileToSave(const platform::FileRequest&, std::string*) override { return false; }
  bool AskPassword(const std::string&, std::string*) override { return false; }
  platform::WaitBarSink& WaitBar() override { return *this; }
  void ShowWindow(bool) override {}
  void SetIndication(const std::string&) override {}
  void ShowProgress(bool) override {}
  void SetProgress(int) override {}
};

// A small three-axis machine with a fourth axis, as the demo machine's block gives it.
files::PlannerSettings Machine() {
  files::PlannerSettings settings;
  settings.acceleration = 1.0;
  settings.reduced_acceleration = 0.5;
  settings.reduced_max_length = 0.002;
  settings.jump[0] = settings.jump[1] = settings.jump[2] = 0.025;
  settings.jump[3] = 0.0017;
  settings.stop_speed = 0.025;
  settings.accuracy = 0.00001;
  settings.z_rapid = 0.05;
  settings.xy_rapid = 0.1;
  settings.a_max_speed = 6.0;
  settings.a_only_rapid = 0.06;
  settings.initial_feed_mm_min = 30;
  settings.reduction_ratio = 1;
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static SilentUi ui;
  static platform::ScopedUi scoped(ui);
  static const files::PlannerSettings settings = Machine();

  std::vector<std::uint8_t> out;
  files::OptimiserReport report;
  const int result = files::OptimiseTlx(data, size, settings, nullptr, &out, &report);
  if (result != 0) return 0;

  CHECK(!out.empty() && out[0] == tlx::kOptimisedMarker);
  tlx::Reader reader(out.data(), out.size());
  tlx::Command command;
  bool in_section = false;
  while (!reader.AtEnd()) {
    CHECK(reader.Next(&command) == 0);
    switch (command.code) {
      case tlx::kNonStopStart:
        CHECK(!in_section);
        in_section = true;
        break;
      case tlx::kNonStopEnd:
        CHECK(in_section);
        in_section = false;
        break;
      case tlx::kFeedRate:
        CHECK(std::isfinite(command.feed_mm_min) && command.feed_mm_min > 0);
        break;
      case tlx::kArcClockwise:
      case tlx::kArcCounterClockwise:
        CHECK(false);  // arcs leave as chords
        break;
      default:
        break;
    }
  }
  CHECK(!in_section);
  return 0;
}
