// The simulation of the loaded toolpath as the machining and simulation control dialog drives it:
// started, paused, stopped and reset by the operator, walked through the display kernel link by
// link on the window's timer (the stock of the raw part cut, or the toolpath drawn in wire, with
// the tool drawn on top), with the dialog's view and rendering controls turned into the
// kernel's view, layer and colour operations. Paused, it leaves the last-stage file where a later
// machining can start. Beside a run (machining and simulation), it follows the frames the board
// has executed instead: the run's worker asks for a target order and the simulation walks up to
// it, never beyond.
//
// The kernel is not reentrant, so everything here but the run's hooks runs on the dialog's
// thread. The hooks (ResetSimulation, SimulationRunning, SimulatedOrder, StartSimulation) are
// called by the worker and only touch atomics that the next Tick reads.
#pragma once

#include <atomic>

#include "kernel/kernel.h"

namespace kovrane::files {

enum class SimulationRendering { kWire, kRealistic };

// The window calls Tick at this period (ms); the speed below is toolpath walked per second of it.
inline constexpr int kSimulationTickMs = 40;
// The simulation speed slider (1082): 1 to 100, a logarithmic scale of the toolpath's length
// walked per second, from 1 mm/s (a tenth of a slow feed, to watch a detail) to 10 m/s (a long
// program in a few minutes).
inline constexpr int kSpeedSliderMin = 1;
inline constexpr int kSpeedSliderMax = 100;
inline constexpr int kSpeedSliderDefault = 50;  // about 100 mm/s
double SimulationSpeedMmPerS(int slider);
// However fast or short the links, a tick walks at most this many, so that the window stays
// responsive (a dense surfacing program has millions of links of a tenth of a millimetre).
inline constexpr int kLinksPerTickMax = 20000;

// The zoom slider (1074): 0 to 100, resting at 50; ten steps double the scale.
inline constexpr int kZoomSliderRest = 50;
inline constexpr int kZoomStepsPerDoubling = 10;
// The rotation slider (1072) is in degrees, resting at 0: the view turns as a horizontal drag
// of the drawing area turns it (about the view's axis 3).

struct SimulationPosition {
  int links_walked = 0;
  int link_count = 0;
  int order = 0;  // the order number of the last link walked (0 before any)
  double position_mm = 0;
  double length_mm = 0;  // of the whole toolpath
  int percent = 0;       // links walked x 100 / link count
};

enum class SimulationTick {
  kIdle,   // nothing to walk
  kDrawn,  // links walked and the image handed to the window
  kEnded,  // the last link walked (reported once)
};

class SimulationDriver {
 public:
  // `window` must be a window of the kernel (setwindow) by the time the simulation starts.
  SimulationDriver(kernel::Kernel& kernel, kernel::Kernel::WindowHandle window, int channel = 0);

  // -- the operator's controls --
  // Goes on from where Pause left it; from the start after a Stop, at the end of the toolpath or
  // the first time. 0, or the error of a new simulated stock (9, 208).
  int Start();
  // Stops walking and writes the last-stage file with the frame count x position / length, so
  // that the machining can start there: 0, 221 or 223.
  int Pause();
  // Stops walking; the next Start begins again.
  void Stop();
  // Back to the start of the toolpath with an uncut stock (or the wire not yet drawn); walking
  // stops. 0, 9 or 208.
  int Reset();
  // Walks what the tick allows: at the speed set while started, up to the run's target while
  // following a run.
  SimulationTick Tick();

  void SetSpeed(int slider);
  // The wire or the stock cut; a change under way redraws what has been walked.
  int SetRendering(SimulationRendering rendering);
  // The rest of the toolpath walked without animation, the simulation then at its end (a later
  // Start begins again). Ticks go on with the walk, kLinksPerTickMax links each, when it takes
  // more than one: the window stays responsive on the longest programs. Nothing while following
  // a run, which the simulation never gets ahead of. 0, or Start's errors.
  int Done();
  // Shows or hides a layer of the drawing (kernel::kLayerTool, kLayerPath, kLayerWorkpiece), at
  // once and until changed again. 0, or 9 when the window is not the kernel's.
  int ShowLayer(int layer, bool shown);
  bool shows(int layer) const { return (layers_ & layer) != 0; }
  // The drawing's next colour scheme (kernel::kScheme...), in turn. 0 or 9.
  int NextColours();
  // kernel::kViewTop (XY), kViewSide (YZ), kViewFront (XZ) or kViewIso, refitted.
  void ShowStandardView(int view);
  // The workpiece view: the standard view shown (the iso view after a zoom or a turn) refitted
  // to the toolpath and its workpiece.
  void FitWorkpiece();
  // The machine view: the view shown refitted to the machine's travel, as the session's machine
  // parameters and origins place it around the toolpath, its edges drawn. 0 or 9.
  int ShowMachine();
  void SetZoomSlider(int position);
  void SetRotationSlider(int degrees);
  // The view scroll bars (1126, 1127), in pixels.
  void Scroll(int dx, int dy);
  // Hands the window the image of where the simulation stands (after a view change, or when the
  // run asks for the display to be refreshed).
  void Show();

  SimulationPosition Position() const;
  bool started() const { return playing_; }
  bool ended() const { return ended_; }
  SimulationRendering rendering() const { return rendering_; }

  // -- the run's hooks (machining and simulation), from the worker's thread --
  // Back to the start of the toolpath at the next tick.
  void ResetSimulation();
  // Walking toward the last target asked for.
  bool SimulationRunning() const { return following_.load(std::memory_order_acquire); }
  // Every link up to this order number has been walked.
  int SimulatedOrder() const { return simulated_order_.load(std::memory_order_acquire); }
  // Walks the links of order numbers up to `target_order` (those the board has executed), and
  // the motionless links that end the toolpath once its last move is walked.
  void StartSimulation(int target_order);

 private:
  bool Select();
  // Back to the start of the toolpath; the stock made anew in realistic rendering.
  int Rewind();
  // One link walked in the rendering chosen; non-zero when the step of `step_mm` is complete.
  int WalkLink(double step_mm);
  // Cuts the stock again through the links walked (rendering switched to realistic under way).
  int Recut();

  kernel::Kernel& kernel_;
  const kernel::Kernel::WindowHandle window_;
  const int channel_;

  SimulationRendering rendering_ = SimulationRendering::kRealistic;
  double speed_mm_s_;
  int zoom_slider_ = kZoomSliderRest;
  int rotation_slider_ = 0;

  int layers_ = kernel::kAllLayers;
  bool prepared_ = false;  // Rewind done since the last Stop
  bool playing_ = false;
  bool finishing_ = false;  // Done's walk under way
  bool ended_ = false;
  int next_link_ = 0;
  int order_ = 0;
  double position_mm_ = 0;
  double length_mm_ = 0;
  int last_moving_link_ = -1;  // of a length above 0

  // Written by the worker's hooks, read by Tick. While following_ is set, only Tick writes.
  std::atomic<bool> reset_requested_{false};
  std::atomic<bool> following_{false};
  std::atomic<int> target_order_{0};
  std::atomic<int> simulated_order_{0};
};

}  // namespace kovrane::files
