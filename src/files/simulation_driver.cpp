// The toolpath's simulation on the control dialog's timer; see simulation_driver.h.
//
// The run's hooks and Tick share four atomics. The worker resets the simulation at the start of
// each pass and then sends the dialog the refresh message, which the dialog's thread serves
// between two ticks: a tick under way when the reset came publishes nothing, and the target the
// worker asks for next is never overwritten by a tick that began before it.

#include "files/simulation_driver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "config/machine_params.h"
#include "link/protocol.h"
#include "link/session.h"
#include "run/run_info.h"
#include "shell/error_codes.h"

namespace kovrane::files {
namespace {

// initsimul's result when the kernel has no box 1: the tool still walks, with nothing to cut.
constexpr int kNoBox = 1;

// The machine's travel in the display's frame: the program's coordinates (X from its origin, Y
// and Z from origins counted down from the upper travel limits), Y and Z then reversed.
std::array<float, 6> SessionMachineVolume() {
  link::MachineGuard guard("SimulationDriver::ShowMachine");
  const config::MachineParams& p = link::Session().params;
  const auto& origin = link::Session().stored_origins;
  const auto low = [&p](int axis) { return p.TravelMinEighths(axis) * 0.125; };
  const auto high = [&p](int axis) { return p.TravelMaxEighths(axis) * 0.125; };
  return {static_cast<float>(low(0) - origin[0]),
          static_cast<float>(-origin[1]),
          static_cast<float>(-origin[2]),
          static_cast<float>(high(0) - origin[0]),
          static_cast<float>(high(1) - low(1) - origin[1]),
          static_cast<float>(high(2) - low(2) - origin[2])};
}

}  // namespace

double SimulationSpeedMmPerS(int slider) {
  constexpr double kDecades = 4;  // 1 mm/s to 10 m/s
  const int position = std::clamp(slider, kSpeedSliderMin, kSpeedSliderMax);
  return std::pow(10.0, kDecades * (position - kSpeedSliderMin) / (kSpeedSliderMax - kSpeedSliderMin));
}

SimulationDriver::SimulationDriver(kernel::Kernel& kernel, kernel::Kernel::WindowHandle window,
                                   int channel)
    : kernel_(kernel),
      window_(window),
      channel_(channel),
      speed_mm_s_(SimulationSpeedMmPerS(kSpeedSliderDefault)) {}

bool SimulationDriver::Select() {
  if (!kernel_.started() || !kernel_.selectwindow(window_)) return false;
  kernel_.setlayers(layers_);
  return true;
}

int SimulationDriver::Rewind() {
  next_link_ = 0;
  order_ = 0;
  position_mm_ = 0;
  ended_ = false;
  length_mm_ = 0;
  last_moving_link_ = -1;
  const kernel::Channel& channel = kernel_.channel(channel_);
  int link = 0;
  channel.links.ForEachBlock(0, channel.links.size(),
                             [&](const kernel::Link* links, std::size_t count) {
                               for (std::size_t i = 0; i < count; ++i, ++link) {
                                 length_mm_ += links[i].length_mm;
                                 if (links[i].length_mm > 0) last_moving_link_ = link;
                               }
                             });
  if (rendering_ == SimulationRendering::kRealistic) {
    const int error = kernel_.initsimul(0, kernel_.window_slot(window_));
    if (error != 0 && error != kNoBox) return error;
  } else {
    kernel_.clearstock();
  }
  prepared_ = true;
  return 0;
}

int SimulationDriver::WalkLink(double step_mm) {
  const int link = next_link_;
  const int due = rendering_ == SimulationRendering::kRealistic
                      ? kernel_.simulink(channel_, link, step_mm)
                      : kernel_.drawlink(channel_, link, step_mm);
  const kernel::Link& walked = kernel_.channel(channel_).links[static_cast<std::size_t>(link)];
  position_mm_ += walked.length_mm;
  order_ = walked.value;
  ++next_link_;
  return due;
}

int SimulationDriver::Recut() {
  const int error = kernel_.initsimul(0, kernel_.window_slot(window_));
  if (error == kNoBox) return 0;
  if (error != 0) return error;
  for (int link = 0; link < next_link_; ++link) kernel_.simulink(channel_, link);
  return 0;
}

int SimulationDriver::Start() {
  if (!Select()) return err::kInternal;
  if (!prepared_ || ended_) {
    if (const int error = Rewind()) return error;
    Show();
  }
  playing_ = true;
  finishing_ = false;
  return 0;
}

int SimulationDriver::Pause() {
  playing_ = false;
  finishing_ = false;
  const double frames = link::ProgramList().count;
  const int index = length_mm_ > 0 ? static_cast<int>(frames * position_mm_ / length_mm_) : 0;
  return run::WriteLastStage(index);
}

void SimulationDriver::Stop() {
  playing_ = false;
  finishing_ = false;
  prepared_ = false;
  following_.store(false, std::memory_order_release);
}

int SimulationDriver::Reset() {
  playing_ = false;
  finishing_ = false;
  if (!Select()) return err::kInternal;
  const int error = Rewind();
  Show();
  return error;
}

SimulationTick SimulationDriver::Tick() {
  if (reset_requested_.exchange(false, std::memory_order_acq_rel)) {
    playing_ = false;
    finishing_ = false;
    prepared_ = false;
  }
  const bool following = following_.load(std::memory_order_acquire);
  if ((!following && !playing_) || !Select()) return SimulationTick::kIdle;
  if (!prepared_) {
    if (Rewind() != 0) {
      Stop();
      return SimulationTick::kIdle;
    }
  }
  const kernel::Channel& channel = kernel_.channel(channel_);
  const int count = channel.link_count();
  const int target = target_order_.load(std::memory_order_acquire);
  // The links after the last that moves carry no motion (and no frame the board would report):
  // they are walked with it, so that the end is reached when the tool gets there.
  const auto motionless_tail = [&] { return next_link_ > last_moving_link_; };
  const auto beyond_target = [&] {
    return following && !motionless_tail() &&
           channel.links[static_cast<std::size_t>(next_link_)].value > target;
  };
  // While following or finishing, the links are all due at once.
  const bool at_once = following || finishing_;
  const double step_mm = at_once ? 0 : speed_mm_s_ * kSimulationTickMs / 1000.0;
  for (int walked = 0; next_link_ < count && walked < kLinksPerTickMax && !beyond_target(); ++walked) {
    if (WalkLink(step_mm) != 0 && !at_once && !motionless_tail()) break;
  }
  kernel_.drawtool();

  const bool at_end = next_link_ >= count;
  if (following && !reset_requested_.load(std::memory_order_acquire)) {
    if (at_end || beyond_target()) {
      simulated_order_.store(std::max(target, order_), std::memory_order_release);
      following_.store(false, std::memory_order_release);
    } else {
      simulated_order_.store(order_, std::memory_order_release);
    }
  }
  if (at_end && !ended_) {
    ended_ = true;
    playing_ = false;
    finishing_ = false;
    return SimulationTick::kEnded;
  }
  return SimulationTick::kDrawn;
}

void SimulationDriver::SetSpeed(int slider) { speed_mm_s_ = SimulationSpeedMmPerS(slider); }

int SimulationDriver::SetRendering(SimulationRendering rendering) {
  if (rendering == rendering_) return 0;
  rendering_ = rendering;
  if (!prepared_ || !Select()) return 0;
  if (rendering == SimulationRendering::kRealistic) {
    if (const int error = Recut()) return error;
  } else {
    kernel_.clearstock();  // drawlink draws the wire walked so far on its next call
  }
  Show();
  return 0;
}

int SimulationDriver::Done() {
  if (following_.load(std::memory_order_acquire) || (prepared_ && ended_)) return 0;
  if (const int error = Start()) return error;
  finishing_ = true;
  Tick();
  return 0;
}

int SimulationDriver::ShowLayer(int layer, bool shown) {
  layers_ = shown ? layers_ | layer : layers_ & ~layer;
  if (!Select()) return err::kInternal;
  Show();
  return 0;
}

int SimulationDriver::NextColours() {
  if (!Select()) return err::kInternal;
  kernel_.setscheme((kernel_.scheme() + 1) % kernel::kSchemeCount);
  Show();
  return 0;
}

int SimulationDriver::ShowMachine() {
  if (!Select()) return err::kInternal;
  kernel_.putmachine(SessionMachineVolume());
  kernel_.fitmachine();
  Show();
  return 0;
}

void SimulationDriver::ShowStandardView(int view) {
  if (!Select()) return;
  kernel_.stdview(view);
  kernel_.fitview(0, 0);
  Show();
}

void SimulationDriver::FitWorkpiece() {
  if (!Select()) return;
  const int view = kernel_.view_number();
  ShowStandardView(view == kernel::kNoStandardView ? kernel::kViewIso : view);
}

void SimulationDriver::SetZoomSlider(int position) {
  if (!Select()) return;
  kernel_.zoomview(std::exp2(static_cast<double>(position - zoom_slider_) / kZoomStepsPerDoubling));
  zoom_slider_ = position;
  Show();
}

void SimulationDriver::SetRotationSlider(int degrees) {
  if (!Select()) return;
  kernel_.turnview(3, degrees - rotation_slider_);
  rotation_slider_ = degrees;
  Show();
}

void SimulationDriver::Scroll(int dx, int dy) {
  if (!Select()) return;
  kernel_.panview(dx, dy);
  Show();
}

void SimulationDriver::Show() {
  if (!Select()) return;
  if (next_link_ == 0 || next_link_ > kernel_.channel(channel_).link_count()) {
    kernel_.copywindow();
    return;
  }
  // An image due again (a new view) in wire shows only the links walked: drawlink draws them
  // before its own.
  if (rendering_ == SimulationRendering::kWire) kernel_.drawlink(channel_, next_link_ - 1);
  kernel_.drawtool();
}

SimulationPosition SimulationDriver::Position() const {
  SimulationPosition position;
  position.links_walked = next_link_;
  position.link_count = kernel_.channel(channel_).link_count();
  position.order = order_;
  position.position_mm = position_mm_;
  position.length_mm = length_mm_;
  if (position.link_count > 0) {
    position.percent = static_cast<int>(std::int64_t{next_link_} * 100 / position.link_count);
  }
  return position;
}

void SimulationDriver::ResetSimulation() {
  simulated_order_.store(0, std::memory_order_release);
  following_.store(false, std::memory_order_release);
  reset_requested_.store(true, std::memory_order_release);
}

void SimulationDriver::StartSimulation(int target_order) {
  target_order_.store(target_order, std::memory_order_release);
  following_.store(true, std::memory_order_release);
}

}  // namespace kovrane::files
