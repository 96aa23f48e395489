// The window during a load: BM_LoadIsoGui loads the surfacing program of ten million lines
// (--lines N for another size) with a 1920x1080 drawing area on the screen (the offscreen
// platform unless QT_QPA_PLATFORM names another), the loading pump installed as the program
// installs it and a timer asking the area for a paint every 10 ms, and reports the longest gap
// between two paints the area received, from the load's start to its end (the target: under
// 100 ms), and the longest from the walk's start on, beside the load's own figures.
// The program is written at start (not timed) into a temporary folder, removed at the end.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <string>
#include <vector>

#include "files/loading.h"
#include "gui/drawing_area.h"
#include "loading_run.h"
#include "platform/ui_port.h"
#include "shell/wait_bar.h"

namespace {

using namespace kovrane;
using bench::LoadClock;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kUpdateIntervalMs = 10;

class PaintClock : public QObject {
 public:
  std::vector<LoadClock::time_point> paints;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) paints.push_back(LoadClock::now());
    return QObject::eventFilter(watched, event);
  }
};

// The longest time without a paint between `from` and `to`, in ms; *at: when it began, in s
// after `from`.
double LongestGapMs(const std::vector<LoadClock::time_point>& paints, LoadClock::time_point from,
                    LoadClock::time_point to, double* at = nullptr) {
  double longest = 0;
  LoadClock::time_point last = from, longest_from = from;
  const auto gap = [&](LoadClock::time_point end) {
    const double ms = bench::SecondsBetween(last, end) * 1000;
    if (ms > longest) {
      longest = ms;
      longest_from = last;
    }
  };
  for (const LoadClock::time_point paint : paints) {
    if (paint <= from || paint >= to) continue;
    gap(paint);
    last = paint;
  }
  gap(to);
  if (at) *at = bench::SecondsBetween(from, longest_from);
  return longest;
}

void BM_LoadIsoGui(benchmark::State& state, const std::string& program) {
  bench::LoadingUi ui;
  platform::ScopedUi scoped(ui);
  gui::DrawingArea area;
  area.resize(kWidth, kHeight);
  area.show();
  QApplication::processEvents();
  shell::SetEventLoopPump(
      [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
  PaintClock clock;
  area.installEventFilter(&clock);
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, &area, [&area] { area.update(); });
  timer.start(kUpdateIntervalMs);

  bench::LoadFigures figures;
  for (auto _ : state) {
    clock.paints.clear();
    figures = bench::TimedLoad(program, ui);
    if (figures.result != 0) {
      state.SkipWithError(("the load failed: " + std::to_string(figures.result)).c_str());
      break;
    }
  }
  timer.stop();
  area.removeEventFilter(&clock);
  shell::SetEventLoopPump(nullptr);
  if (figures.result != 0) return;
  bench::ReportLoad(state, figures);
  state.counters["paints"] = static_cast<double>(clock.paints.size());
  double gap_at_s = 0;
  state.counters["longest_paint_gap_ms"] =
      LongestGapMs(clock.paints, figures.start, figures.end, &gap_at_s);
  state.counters["longest_gap_at_s"] = gap_at_s;
  state.counters["walk_paint_gap_ms"] = LongestGapMs(clock.paints, figures.walk_start, figures.end);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  return kovrane::bench::RunLoadingBenchmark(argc, argv, "BM_LoadIsoGui", BM_LoadIsoGui);
}
