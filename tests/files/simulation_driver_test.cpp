// The simulation of a loaded program as the control dialog drives it, against the real kernel:
// the stock cut where the tool passed and nowhere else, the end of the toolpath, the last-stage
// file a pause leaves, a run's executed frames followed without ever getting ahead of them (on
// the simulated board too), and the view controls.
#include "files/simulation_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <filesystem>
#include <string>
#include <vector>

#include "config/machine_params.h"
#include "files/loading.h"
#include "files/tool_table.h"
#include "kernel/kernel.h"
#include "link/protocol.h"
#include "link/session.h"
#include "machine_fixture.h"
#include "run/run_info.h"
#include "run/run_owner.h"
#include "shell/error_codes.h"
#include "sim/kvx3_default_machine.h"
#include "tlx/writer.h"

namespace kovrane::files {
namespace {

constexpr kernel::Kernel::WindowHandle kWindow = 7;
// Enough ticks for any of these walks; a driver that never ends fails instead of hanging.
constexpr int kTickLimit = 10000;

tlx::AxisBlock Block(std::initializer_list<std::pair<tlx::Field, float>> fields) {
  tlx::AxisBlock block;
  for (const auto& [field, value] : fields) block.Set(field, value);
  return block;
}

// In the board's coordinates (Y negative over the table, Z downward): a 40 mm square outlined
// 11 mm deep with a 6 mm end mill, then a stroke to its centre. No raw part: the stock is the
// moves' extent, its top 2 mm above the highest point (Z -3).
std::vector<std::uint8_t> SquareProgram() {
  std::vector<std::uint8_t> bytes;
  tlx::Writer w(&bytes);
  tlx::ToolDefinition tool;
  tool.tool_number = 1;
  tool.green = 200;
  tool.profile = tlx::kProfileCylindrical;
  tool.diameter_mm = 6;
  tool.cutting_height_mm = 15;
  tool.max_usable_height_mm = 25;
  tool.label = "End mill 6";
  w.ToolDefinition(tool);
  w.ToolSelection(1);
  w.SpindleSpeed(12000);
  w.Move(tlx::kRapidMove, Block({{tlx::kFieldX, 100}, {tlx::kFieldY, -100}, {tlx::kFieldZ, -5}}));
  w.FeedRate(300);
  w.Move(tlx::kFeedMove, Block({{tlx::kFieldZ, -11}}));
  w.FeedRate(1200);
  w.Move(tlx::kFeedMove, Block({{tlx::kFieldX, 140}}));
  w.Move(tlx::kFeedMove, Block({{tlx::kFieldY, -140}}));
  w.Move(tlx::kFeedMove, Block({{tlx::kFieldX, 100}}));
  w.Move(tlx::kFeedMove, Block({{tlx::kFieldY, -100}}));
  w.Move(tlx::kFeedMove, Block({{tlx::kFieldX, 120}}));
  w.Move(tlx::kFeedMove, Block({{tlx::kFieldY, -120}}));
  w.Move(tlx::kRapidMove, Block({{tlx::kFieldZ, -5}}));
  w.EndOfProgram();
  return bytes;
}

// Heights of the stock at board points (the kernel's frame has Y reversed).
double StockAt(double x, double y) { return kernel::Global().stock().HeightAt(x, -y); }
constexpr double kStockTop = -3, kCutDepth = -11;

class SimulationDriverTest : public link::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    config::MachineParams params;
    const sim::ParameterBlock block = sim::DefaultMachineBlock();
    std::copy(block.begin(), block.end(), params.bytes.begin());
    config::ToWorkingUnits(&params);
    link::SetSessionParameters(params);
    kernel_.endgraph();
    kernel_.SetMessageSink([](const std::string&) {});
    kernel_.initgraph(0, 0, 0, 20, "Simulation/Velmo.dat");
    kernel_.setwindow(kWindow, 320, 240, 1);
    kernel_.SetPresenter(kWindow, [this](const kernel::Image&) { ++presented_; });
  }
  void TearDown() override {
    kernel_.endgraph();
    ProgramToolTable().Clear();
    MachineTest::TearDown();
  }

  void Load() {
    const std::string path = (folder_ / "square.tlx").string();
    const std::vector<std::uint8_t> bytes = SquareProgram();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    ASSERT_EQ(KVX1ChargerFichier(path, LoadOptions(), &loaded_), 0);
    ASSERT_GT(kernel_.channel(0).link_count(), 8);
  }

  // Ticks until the driver reports the end; the number of ticks, or kTickLimit.
  int TickToEnd() {
    for (int ticks = 1; ticks < kTickLimit; ++ticks) {
      if (driver_.Tick() == SimulationTick::kEnded) return ticks;
    }
    return kTickLimit;
  }
  void FollowTo(int order) {
    driver_.StartSimulation(order);
    for (int ticks = 0; driver_.SimulationRunning() && ticks < kTickLimit; ++ticks) driver_.Tick();
    ASSERT_FALSE(driver_.SimulationRunning());
  }
  // The pixels of the driver's image in one of the palette's colours, any shade.
  int PixelsOf(int colour) const {
    const std::span<const std::uint32_t> ramp = kernel_.palette().Shades(colour);
    const kernel::Image* image = kernel_.image();
    return static_cast<int>(std::count_if(image->pixels.begin(), image->pixels.end(), [&](std::uint32_t pixel) {
      return std::find(ramp.begin(), ramp.end(), pixel) != ramp.end();
    }));
  }
  int LinkOrder(int link) const { return kernel_.channel(0).links[static_cast<std::size_t>(link)].value; }
  // The links after it have no length: the optimised program ends with a motionless move.
  int LastMovingLink() const {
    const kernel::Channel& channel = kernel_.channel(0);
    int last = -1;
    for (int link = 0; link < channel.link_count(); ++link) {
      if (channel.links[static_cast<std::size_t>(link)].length_mm > 0) last = link;
    }
    return last;
  }

  kernel::Kernel& kernel_ = kernel::Global();
  SimulationDriver driver_{kernel_, kWindow};
  LoadedFile loaded_;
  int presented_ = 0;
};

class SimulationRenderingTest : public SimulationDriverTest,
                                public ::testing::WithParamInterface<SimulationRendering> {};

TEST_P(SimulationRenderingTest, TheWholeToolpathIsWalkedToItsEnd) {
  Load();
  ASSERT_EQ(driver_.SetRendering(GetParam()), 0);
  driver_.SetSpeed(kSpeedSliderDefault);
  ASSERT_EQ(driver_.Start(), 0);
  const bool realistic = GetParam() == SimulationRendering::kRealistic;
  EXPECT_EQ(kernel_.has_stock(), realistic);
  if (realistic) {
    EXPECT_DOUBLE_EQ(StockAt(120, -110), kStockTop);
  }

  const int ticks = TickToEnd();
  ASSERT_LT(ticks, kTickLimit);
  EXPECT_GT(ticks, 1);  // 100 mm/s over about 210 mm of path
  EXPECT_TRUE(driver_.ended());
  EXPECT_FALSE(driver_.started());
  const SimulationPosition end = driver_.Position();
  const int links = kernel_.channel(0).link_count();
  EXPECT_EQ(end.links_walked, links);
  EXPECT_EQ(end.percent, 100);
  EXPECT_EQ(end.order, LinkOrder(links - 1));
  EXPECT_NEAR(end.position_mm, loaded_.machining_length_mm, 1e-3);
  EXPECT_NEAR(end.length_mm, loaded_.machining_length_mm, 1e-3);
  EXPECT_EQ(kernel_.machine_state().link, links - 1);  // the tool drawn where the path ends
  EXPECT_GE(presented_, ticks);
  EXPECT_EQ(driver_.Tick(), SimulationTick::kIdle);  // the end is reported once

  if (realistic) {
    EXPECT_DOUBLE_EQ(StockAt(120, -100), kCutDepth);  // the square's sides
    EXPECT_DOUBLE_EQ(StockAt(138, -130), kCutDepth);
    EXPECT_DOUBLE_EQ(StockAt(120, -110), kCutDepth);  // the stroke to the centre
    EXPECT_DOUBLE_EQ(StockAt(110, -125), kStockTop);  // inside, away from the tool's passes
    EXPECT_DOUBLE_EQ(StockAt(130, -125), kStockTop);
  }
  // Start again after the end: from the start, the stock uncut.
  ASSERT_EQ(driver_.Start(), 0);
  EXPECT_EQ(driver_.Position().links_walked, 0);
  if (realistic) {
    EXPECT_DOUBLE_EQ(StockAt(120, -100), kStockTop);
  }
}

INSTANTIATE_TEST_SUITE_P(Renderings, SimulationRenderingTest,
                         ::testing::Values(SimulationRendering::kRealistic, SimulationRendering::kWire),
                         [](const auto& rendering) {
                           return rendering.param == SimulationRendering::kWire ? "Wire" : "Realistic";
                         });

TEST_F(SimulationDriverTest, TheSpeedSliderSetsThePathWalkedPerTick) {
  struct Case {
    int slider;
    double mm_s;
  };
  for (const Case& c : {Case{0, 1}, Case{kSpeedSliderMin, 1}, Case{kSpeedSliderDefault, 95.455},
                        Case{kSpeedSliderMax, 10000}, Case{500, 10000}}) {
    EXPECT_NEAR(SimulationSpeedMmPerS(c.slider), c.mm_s, 1e-3) << c.slider;
  }
  Load();
  // At the fastest the whole path (about 210 mm) is under one tick's 400 mm; at the slowest
  // (0.04 mm a tick) every link with a length needs a tick of its own, the links without one
  // going with the next (or, at the end, the last) that has.
  driver_.SetSpeed(kSpeedSliderMax);
  ASSERT_EQ(driver_.Start(), 0);
  EXPECT_EQ(TickToEnd(), 1);
  driver_.SetSpeed(kSpeedSliderMin);
  ASSERT_EQ(driver_.Start(), 0);
  const kernel::Channel& channel = kernel_.channel(0);
  int long_links = 0;
  for (int link = 0; link < channel.link_count(); ++link) {
    if (channel.links[static_cast<std::size_t>(link)].length_mm > 0.04) ++long_links;
  }
  EXPECT_EQ(TickToEnd(), long_links);
}

TEST_F(SimulationDriverTest, PauseLeavesTheLastStageInProportionToThePathWalked) {
  Load();
  driver_.SetSpeed(kSpeedSliderMin);
  ASSERT_EQ(driver_.Start(), 0);
  for (int tick = 0; tick < 6; ++tick) ASSERT_EQ(driver_.Tick(), SimulationTick::kDrawn);
  const SimulationPosition paused = driver_.Position();
  ASSERT_GT(paused.position_mm, 0);
  ASSERT_LT(paused.position_mm, paused.length_mm);
  ASSERT_EQ(driver_.Pause(), 0);
  EXPECT_EQ(driver_.Tick(), SimulationTick::kIdle);

  int index = -1;
  ASSERT_EQ(run::ReadLastStage(&index), 0);
  const int frames = link::ProgramList().count;
  EXPECT_EQ(frames, loaded_.frame_count);
  EXPECT_EQ(index, static_cast<int>(frames * paused.position_mm / loaded_.machining_length_mm));
  EXPECT_GT(index, 0);
  EXPECT_LT(index, frames);

  // Start goes on from the pause; after Stop it begins again.
  ASSERT_EQ(driver_.Start(), 0);
  EXPECT_EQ(driver_.Position().links_walked, paused.links_walked);
  driver_.Tick();
  EXPECT_GT(driver_.Position().links_walked, paused.links_walked);
  driver_.Stop();
  ASSERT_EQ(driver_.Start(), 0);
  EXPECT_EQ(driver_.Position().links_walked, 0);

  // The last stage cannot be written: the error for the dialog to show.
  std::filesystem::remove(folder_ / run::kLastStageFile);
  std::filesystem::create_directory(folder_ / run::kLastStageFile);
  EXPECT_EQ(driver_.Pause(), err::kFileCannotOpenOrCreate);
}

TEST_F(SimulationDriverTest, FollowingARunStopsAtItsTargetOrder) {
  Load();
  const kernel::Channel& channel = kernel_.channel(0);
  const int links = channel.link_count();
  const int first = LinkOrder(0), last = LinkOrder(links - 1);
  // Each target: before the first link, on a middle link, in a gap between two links' orders
  // (commands that draw nothing), on the last, beyond it.
  int gap = -1;
  for (int link = 1; link < links && gap < 0; ++link) {
    if (LinkOrder(link) > LinkOrder(link - 1) + 1) gap = LinkOrder(link) - 1;
  }
  ASSERT_GE(gap, 0);
  const int middle = LinkOrder(links / 2);
  const int last_moving = LastMovingLink();
  ASSERT_LT(last_moving, links - 1);
  // The last move's order is the run's last frame: the motionless links after it go with it.
  for (const int target : {first - 1, middle, gap, LinkOrder(last_moving), last, last + 5}) {
    SCOPED_TRACE(target);
    driver_.ResetSimulation();
    EXPECT_FALSE(driver_.SimulationRunning());
    EXPECT_EQ(driver_.SimulatedOrder(), 0);
    FollowTo(target);
    const SimulationPosition reached = driver_.Position();
    for (int link = 0; link <= std::min(reached.links_walked - 1, last_moving); ++link) {
      EXPECT_LE(LinkOrder(link), target);
    }
    if (reached.links_walked < links) {
      EXPECT_GT(LinkOrder(reached.links_walked), target);
    }
    EXPECT_EQ(driver_.SimulatedOrder(), std::max(target, reached.order));
    EXPECT_EQ(driver_.ended(), target >= LinkOrder(last_moving));
  }
  // A later target goes on from there.
  driver_.ResetSimulation();
  FollowTo(middle);
  EXPECT_DOUBLE_EQ(StockAt(120, -100), kCutDepth);
  const int walked = driver_.Position().links_walked;
  FollowTo(last);
  EXPECT_EQ(driver_.Position().links_walked, links);
  EXPECT_DOUBLE_EQ(StockAt(120, -110), kCutDepth);
  // Reset by the run (a new pass): back to the start with an uncut stock at the next tick.
  driver_.ResetSimulation();
  FollowTo(first);
  EXPECT_LT(driver_.Position().links_walked, walked);
  EXPECT_DOUBLE_EQ(StockAt(120, -100), kStockTop);
}

TEST_F(SimulationDriverTest, SwitchingTheRenderingUnderWayKeepsThePosition) {
  Load();
  ASSERT_EQ(driver_.SetRendering(SimulationRendering::kWire), 0);
  driver_.ResetSimulation();
  FollowTo(LinkOrder(kernel_.channel(0).link_count() / 2));
  const int walked = driver_.Position().links_walked;
  EXPECT_FALSE(kernel_.has_stock());
  ASSERT_EQ(driver_.SetRendering(SimulationRendering::kRealistic), 0);
  EXPECT_EQ(driver_.Position().links_walked, walked);
  EXPECT_DOUBLE_EQ(StockAt(120, -100), kCutDepth);  // cut again through the links walked
  EXPECT_DOUBLE_EQ(StockAt(120, -110), kStockTop);  // the stroke is still to come
}

TEST_F(SimulationDriverTest, ViewControlsChangeTheKernelsView) {
  Load();
  ASSERT_EQ(driver_.Start(), 0);
  driver_.Tick();
  const kernel::View fitted = *kernel_.current_view();
  struct Case {
    const char* name;
    void (*act)(SimulationDriver&);
    int view_number;
  };
  const Case cases[] = {
      {"XY", [](SimulationDriver& d) { d.ShowStandardView(kernel::kViewTop); }, kernel::kViewTop},
      {"YZ", [](SimulationDriver& d) { d.ShowStandardView(kernel::kViewSide); }, kernel::kViewSide},
      {"XZ", [](SimulationDriver& d) { d.ShowStandardView(kernel::kViewFront); }, kernel::kViewFront},
      {"ISO", [](SimulationDriver& d) { d.ShowStandardView(kernel::kViewIso); }, kernel::kViewIso},
      {"zoom", [](SimulationDriver& d) { d.SetZoomSlider(kZoomSliderRest + kZoomStepsPerDoubling); },
       kernel::kNoStandardView},
      {"turn", [](SimulationDriver& d) { d.SetRotationSlider(30); }, kernel::kNoStandardView},
      {"scroll", [](SimulationDriver& d) { d.Scroll(12, -7); }, kernel::kNoStandardView},
      {"workpiece", [](SimulationDriver& d) { d.FitWorkpiece(); }, kernel::kViewIso},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const kernel::View before = *kernel_.current_view();
    const int shown = presented_;
    c.act(driver_);
    EXPECT_EQ(kernel_.view_number(), c.view_number);
    EXPECT_GT(presented_, shown);  // the window gets the new picture at once
    const kernel::View& after = *kernel_.current_view();
    if (c.view_number >= 0) {
      EXPECT_EQ(after.rotation, kernel_.standard_view(c.view_number).rotation);
      EXPECT_EQ(after.scale, kernel_.standard_view(c.view_number).scale);
    } else if (std::string(c.name) == "zoom") {
      EXPECT_FLOAT_EQ(after.scale, 2 * before.scale);
    } else if (std::string(c.name) == "turn") {
      EXPECT_NE(after.rotation, before.rotation);
    } else {
      EXPECT_FLOAT_EQ(after.x_offset, before.x_offset + 12);
      EXPECT_FLOAT_EQ(after.y_offset, before.y_offset - 7);
    }
  }
  EXPECT_EQ(kernel_.current_view()->scale, fitted.scale);
}

class SimulationLayerTest : public SimulationDriverTest,
                            public ::testing::WithParamInterface<SimulationRendering> {};

TEST_P(SimulationLayerTest, EachLayerIsHiddenAndShownAgainAtOnce) {
  Load();
  ASSERT_EQ(driver_.SetRendering(GetParam()), 0);
  driver_.ResetSimulation();
  FollowTo(LinkOrder(kernel_.channel(0).link_count() / 2));
  const struct {
    int layer;
    int colour;
    bool leaves_none;  // the trihedron shares the workpiece's white
  } layers[] = {{kernel::kLayerTool, kernel_.FindTool(1)->colour, true},
                {kernel::kLayerPath, kernel_.feed_colour(0), true},
                {kernel::kLayerWorkpiece, kernel_.workpiece_colour(), false}};
  for (const auto& c : layers) {
    SCOPED_TRACE(c.layer);
    ASSERT_TRUE(kernel_.selectwindow(kWindow));
    const int shown = PixelsOf(c.colour), presented = presented_;
    ASSERT_GT(shown, 0);
    ASSERT_EQ(driver_.ShowLayer(c.layer, false), 0);
    EXPECT_GT(presented_, presented);
    EXPECT_FALSE(driver_.shows(c.layer));
    if (c.leaves_none) {
      EXPECT_EQ(PixelsOf(c.colour), 0);
    } else {
      EXPECT_LT(PixelsOf(c.colour), shown);
    }
    // Kept through a reset, a walk and a switch of the rendering and back.
    ASSERT_EQ(driver_.Reset(), 0);
    FollowTo(LinkOrder(kernel_.channel(0).link_count() / 2));
    ASSERT_EQ(driver_.SetRendering(GetParam() == SimulationRendering::kWire ? SimulationRendering::kRealistic
                                                                            : SimulationRendering::kWire),
              0);
    ASSERT_EQ(driver_.SetRendering(GetParam()), 0);
    EXPECT_EQ(kernel_.layers(), kernel::kAllLayers & ~c.layer);
    ASSERT_EQ(driver_.ShowLayer(c.layer, true), 0);
    EXPECT_EQ(PixelsOf(c.colour), shown);
  }
}

INSTANTIATE_TEST_SUITE_P(Renderings, SimulationLayerTest,
                         ::testing::Values(SimulationRendering::kRealistic, SimulationRendering::kWire),
                         [](const auto& rendering) {
                           return rendering.param == SimulationRendering::kWire ? "Wire" : "Realistic";
                         });

TEST_F(SimulationDriverTest, ColoursCycleThroughTheSchemes) {
  Load();
  driver_.ResetSimulation();
  FollowTo(LinkOrder(kernel_.channel(0).link_count() / 2));
  ASSERT_TRUE(kernel_.selectwindow(kWindow));
  const auto corner = [this] { return kernel_.image()->At(kernel_.image()->width - 1, 0); };
  const kernel::Image first = *kernel_.image();
  kernel::Image previous = first;
  const struct {
    int scheme;
    std::uint32_t background;
  } steps[] = {{kernel::kSchemeLight, kernel::PackRgb(255, 255, 255)},
               {kernel::kSchemeContrast, kernel::PackRgb(0, 0, 0)},
               {kernel::kSchemeDefault, kernel::PackRgb(0, 0, 0)}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.scheme);
    ASSERT_EQ(driver_.NextColours(), 0);
    EXPECT_EQ(kernel_.scheme(), step.scheme);
    EXPECT_EQ(corner(), step.background);
    EXPECT_NE(kernel_.image()->pixels, previous.pixels);
    previous = *kernel_.image();
  }
  EXPECT_EQ(kernel_.image()->pixels, first.pixels);
}

TEST_F(SimulationDriverTest, MachineViewShowsTheTravelAroundTheWorkpiece) {
  Load();
  link::Session().stored_origins = {50, 20, 10, 0, 0};
  ASSERT_EQ(driver_.SetRendering(SimulationRendering::kWire), 0);
  ASSERT_EQ(driver_.Reset(), 0);
  driver_.FitWorkpiece();
  const float workpiece_scale = kernel_.current_view()->scale;
  // The machine's edges: a shade of the axes' white that nothing else takes.
  const std::span<const std::uint32_t> white = kernel_.palette().Shades(kernel_.workpiece_colour());
  const std::uint32_t edge = white[(white.size() - 1) / 2];
  const auto edges = [&] {
    const auto& pixels = kernel_.image()->pixels;
    return std::count(pixels.begin(), pixels.end(), edge);
  };
  EXPECT_EQ(edges(), 0);

  const int presented = presented_;
  ASSERT_EQ(driver_.ShowMachine(), 0);
  EXPECT_GT(presented_, presented);
  // Travel X 0..600, Y -400..0, Z -120..0 from the origins, Y and Z reversed.
  const kernel::Box& machine = kernel_.machine();
  ASSERT_TRUE(machine.defined);
  EXPECT_EQ((std::array{machine.min[0], machine.min[1], machine.min[2]}), (std::array{-50.f, -20.f, -10.f}));
  EXPECT_EQ((std::array{machine.max[0], machine.max[1], machine.max[2]}), (std::array{550.f, 380.f, 110.f}));
  const kernel::View& view = *kernel_.current_view();
  EXPECT_LT(view.scale, workpiece_scale / 5);
  for (int i = 0; i < 8; ++i) {
    const kernel::ScreenPoint corner = view.Project(kernel::BoxCorner(machine.min, machine.max, i));
    EXPECT_GE(corner.x, 0);
    EXPECT_LE(corner.x, 320);
    EXPECT_GE(corner.y, 0);
    EXPECT_LE(corner.y, 240);
  }
  EXPECT_GT(edges(), 100);
  // A zoom keeps the machine drawn; the workpiece view leaves it.
  driver_.SetZoomSlider(kZoomSliderRest + 1);
  EXPECT_GT(edges(), 0);
  driver_.FitWorkpiece();
  EXPECT_EQ(kernel_.current_view()->scale, workpiece_scale);
  EXPECT_EQ(edges(), 0);
}

TEST_F(SimulationDriverTest, DoneCutsTheWholeStockAsAFullWalkDoes) {
  Load();
  driver_.SetSpeed(kSpeedSliderDefault);
  ASSERT_EQ(driver_.Start(), 0);
  ASSERT_GT(TickToEnd(), 2);
  ASSERT_TRUE(kernel_.selectwindow(kWindow));
  const kernel::Image ticked = *kernel_.image();  // the path walked drawn on tick after tick
  const std::vector<float> walked(kernel_.stock().heights(),
                                  kernel_.stock().heights() + kernel_.stock().columns() * kernel_.stock().rows());

  driver_.SetSpeed(kSpeedSliderMin);
  ASSERT_EQ(driver_.Reset(), 0);
  ASSERT_EQ(driver_.Start(), 0);
  driver_.Tick();
  ASSERT_GT(driver_.Position().links_walked, 0);
  ASSERT_EQ(driver_.Done(), 0);
  EXPECT_TRUE(driver_.ended());
  EXPECT_FALSE(driver_.started());
  EXPECT_EQ(driver_.Position().links_walked, kernel_.channel(0).link_count());
  EXPECT_EQ(kernel_.machine_state().link, kernel_.channel(0).link_count() - 1);
  const std::vector<float> done(kernel_.stock().heights(),
                                kernel_.stock().heights() + kernel_.stock().columns() * kernel_.stock().rows());
  EXPECT_EQ(done, walked);
  ASSERT_TRUE(kernel_.selectwindow(kWindow));
  EXPECT_EQ(kernel_.image()->pixels, ticked.pixels);  // as the path drawn in one go
  EXPECT_EQ(driver_.Done(), 0);  // at the end already: nothing more
  EXPECT_EQ(driver_.Position().links_walked, kernel_.channel(0).link_count());
  // Start begins again, at the speed chosen.
  ASSERT_EQ(driver_.Start(), 0);
  EXPECT_EQ(driver_.Position().links_walked, 0);
  EXPECT_DOUBLE_EQ(StockAt(120, -100), kStockTop);
  driver_.Tick();
  EXPECT_LT(driver_.Position().links_walked, kernel_.channel(0).link_count());
  // Never ahead of a run being followed.
  driver_.ResetSimulation();
  FollowTo(LinkOrder(0));
  const int following = driver_.Position().links_walked;
  driver_.StartSimulation(LinkOrder(1));
  ASSERT_EQ(driver_.Done(), 0);
  EXPECT_EQ(driver_.Position().links_walked, following);
}

TEST_F(SimulationDriverTest, DoneOnALongToolpathWalksATickAtATime) {
  // A zigzag of 2.5 ticks' worth of links, put straight into the kernel.
  kernel_.clearlist(0);
  kernel_.putfile(4);
  const int links = kLinksPerTickMax * 5 / 2;
  for (int link = 0; link < links; ++link) {
    ASSERT_EQ(kernel_.putmove(0, link, 1, link == 0 ? -1 : 1, static_cast<float>(link % 2), 0.01f * link, 0), 0);
  }
  ASSERT_EQ(driver_.SetRendering(SimulationRendering::kWire), 0);
  ASSERT_EQ(driver_.Done(), 0);
  EXPECT_EQ(driver_.Position().links_walked, kLinksPerTickMax);
  EXPECT_FALSE(driver_.ended());
  EXPECT_EQ(driver_.Tick(), SimulationTick::kDrawn);
  EXPECT_EQ(driver_.Position().links_walked, 2 * kLinksPerTickMax);
  EXPECT_EQ(driver_.Tick(), SimulationTick::kEnded);
  EXPECT_EQ(driver_.Position().links_walked, links);
}

// Machining and simulation on the simulated board: the run's worker asks the simulation to follow
// the order the board executes; the simulation never shows more than the board has done, and the
// pass ends once it has walked the whole toolpath.
class FollowingRunOwner : public run::RunOwner {
 public:
  explicit FollowingRunOwner(SimulationDriver& driver) : driver_(driver) {}
  void ResetSimulation() override { driver_.ResetSimulation(); }
  bool SimulationRunning() override { return driver_.SimulationRunning(); }
  int SimulatedOrder() override { return driver_.SimulatedOrder(); }
  void StartSimulation(int target_order) override { driver_.StartSimulation(target_order); }

 private:
  SimulationDriver& driver_;
};

TEST_F(SimulationDriverTest, MachiningAndSimulationFollowsTheBoard) {
  Connect();
  Load();
  FollowingRunOwner owner(driver_);
  ASSERT_EQ(owner.Start(RunJobFor(loaded_, run::RunMode::kMachiningAndSimulation)), 0);
  const link::FrameList& list = link::ProgramList();
  const int last_order = list.frames[static_cast<std::size_t>(list.count - 1)].order_number;
  const int last_moving = LastMovingLink();
  int ahead = 0, ticks = 0;
  const auto tick = [&] {
    driver_.Tick();
    ++ticks;
    // Past the last frame the run information names no order: the board has done them all.
    const run::RunInfo info = run::CurrentRunInfo();
    const int done = info.executing_index >= list.count ? last_order : info.executing_order;
    const SimulationPosition walked = driver_.Position();
    if (walked.order > done && walked.links_walked - 1 <= last_moving) ++ahead;
  };
  ASSERT_EQ(owner.Wait(tick, 5), run::RunOwner::Outcome::kEnded);
  EXPECT_EQ(owner.result(), 0);
  EXPECT_GT(ticks, 0);
  EXPECT_EQ(ahead, 0);
  EXPECT_TRUE(driver_.ended());
  EXPECT_EQ(driver_.Position().links_walked, kernel_.channel(0).link_count());
  EXPECT_DOUBLE_EQ(StockAt(120, -110), kCutDepth);
}

}  // namespace
}  // namespace kovrane::files
