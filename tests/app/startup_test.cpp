// The controller part of the start-up against the simulated board on its pseudo-terminal, with
// the settings store and the program directory in a folder of the test's own and a scripted
// operator: the board found and given its origins, the questions of a board that does not
// answer, of an unprogrammed one and of the FPGA error numbers, the firmware loads asked for,
// and simulation only, which contacts nothing.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "config/machine_params.h"
#include "config/settings.h"
#include "link/com.h"
#include "link/controller.h"
#include "link/kvx3_wire.h"
#include "link/session.h"
#include "platform/message_queue.h"
#include "platform/scripted_ui_port.h"
#include "shell/error_text.h"
#include "shell/string_table.h"
#include "sim/kvx3_default_machine.h"
#include "sim/kvx3_simulator.h"
#include "support/store_fixture.h"

namespace kovrane::app {
namespace {

using platform::MessageAnswer;
using Load = std::tuple<int, bool, bool>;  // type, door warning, force

constexpr int kBoardPort = 3;
const char kModel[] = "KVX3 demo 3 axes + A";

class StartupTest : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(UseFolderAsProgramDirectory(), 0);
    platform::ClearQuitRequest();
    hooks_.log = [this](const std::string& note) { notes_.push_back(note); };
    hooks_.set_title = [this](const std::string& title) { title_ = title; };
    firmware_.load = [this](int type, bool door_warning, bool force) {
      loads_.emplace_back(type, door_warning, force);
      return on_load_ ? on_load_(type) : 0;
    };
    // No port leads anywhere until a board is started on one.
    for (int port = 1; port <= link::kMaxComPort; ++port) {
      config::WriteText(config::settings::kComDevice, (folder_ / "absent").string(), port);
    }
    config::MachineParams last;
    const sim::ParameterBlock demo = sim::DefaultMachineBlock();
    std::copy(demo.begin(), demo.end(), last.bytes.begin());
    ASSERT_EQ(config::WriteParameterFile(config::kLastMachineFile, true, last), 0);
  }
  void TearDown() override {
    link::ComClose();
    board_.Stop();
    StoreTest::TearDown();
  }

  // The board on port 3, which the search reaches after two ports that do not open.
  void StartBoard(sim::Kvx3Options options = {}) {
    options.speed_factor = 0;
    ASSERT_EQ(board_.Start(options), 0);
    config::WriteText(config::settings::kComDevice, board_.device_path(), kBoardPort);
  }

  StartResult Run(const StartOptions& options = {}) {
    Startup startup;
    return startup.Run(options, hooks_, firmware_);
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& shown : ui_.messages()) texts.push_back(shown.text);
    return texts;
  }
  int Requests(std::uint8_t code) const {
    int count = 0;
    for (const auto& request : board_.requests()) count += request[0] == code;
    return count;
  }
  // The model's name is the title and the indication, connected or not.
  void ExpectModelAnnounced() const {
    EXPECT_EQ(title_, kModel);
    const auto bar = ui_.wait_bar();
    EXPECT_NE(std::find(bar.begin(), bar.end(), "text " + shell::LoadString(567) + kModel),
              bar.end());
    EXPECT_FLOAT_EQ(link::Session().params.MaxSpeed(0), 100.0f);  // working units
  }

  link::ScopedController controller_;
  platform::ScriptedUiPort ui_;
  platform::ScopedUi scoped_{ui_};
  sim::Kvx3Simulator board_;
  ValidationHooks hooks_;
  FirmwareHooks firmware_;
  std::function<int(int type)> on_load_;
  std::vector<Load> loads_;
  std::vector<std::string> notes_;
  std::string title_;
};

TEST_F(StartupTest, BoardThatAnswersIsConnectedValidatedTwiceAndGivenTheOrigins) {
  StartBoard();
  const std::array<double, 5> stored = {10, 20, 5, 0.5, 0.25};
  for (int axis = 0; axis < 5; ++axis) {
    config::WriteReal(config::settings::kOriginePieceAxe, stored[axis], axis);
  }
  config::WriteText(config::settings::kRapportReduction4emeAxe, "2");

  const StartResult result = Run();
  EXPECT_FALSE(result.quit);
  EXPECT_TRUE(result.connected);
  EXPECT_EQ(config::ReadInt(config::settings::kPortCom), kBoardPort);
  EXPECT_TRUE(ui_.messages().empty());
  ExpectModelAnnounced();
  EXPECT_EQ(loads_,
            (std::vector<Load>{{kFirmwareDsp, true, false}, {kFirmwareFpga, false, false}}));

  // The demo machine's axis references are 0: Y and Z are counted back towards them, A is
  // given in motor turns of the reduction.
  EXPECT_EQ(link::Session().stored_origins, stored);
  const std::array<double, 5> sent = {10, -20, -5, 1.0, 0.25};
  const std::array<double, 5> origins = board_.state().origins;
  for (int axis = 0; axis < 5; ++axis) EXPECT_NEAR(origins[axis], sent[axis], 1e-5) << axis;

  // Only the second pass initialises the motion system, then every zone goes back on.
  EXPECT_EQ(Requests(kvx3::kCmdFpgaError), 0);
  std::vector<std::vector<std::uint8_t>> tail;
  for (const auto& request : board_.requests()) {
    if (request[0] == kvx3::kCmdInit || request[0] == kvx3::kCmdZones) tail.push_back(request);
  }
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0][0], kvx3::kCmdInit);
  EXPECT_EQ(tail[1][0], kvx3::kCmdZones);
  EXPECT_EQ(tail[1][1], 255);
  EXPECT_EQ(board_.state().zones, 255);
}

TEST_F(StartupTest, DeviceOfTheCommandLineIsNotTakenForThePortOfTheSettings) {
  StartBoard();
  StartOptions options;
  options.device = board_.device_path();
  EXPECT_TRUE(Run(options).connected);
  EXPECT_EQ(config::ReadInt(config::settings::kPortCom), 0);  // not the stand-in port 1
}

TEST_F(StartupTest, NoBoardAnsweringGoesOnWithoutMachineOrQuits) {
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes);
    ui_.QueueAnswer(yes ? MessageAnswer::kYes : MessageAnswer::kNo);
    const StartResult result = Run();
    EXPECT_EQ(result.quit, !yes);
    EXPECT_FALSE(result.connected);
    EXPECT_EQ(Texts().back(), shell::LoadString(602) + shell::LoadString(156));
    EXPECT_EQ(platform::RequestedQuitCode(), yes ? -1 : 18);
    if (yes) {
      ExpectModelAnnounced();  // from LastMachine.qmp
      EXPECT_EQ(ui_.messages().size(), 1u);
    }
  }
}

TEST_F(StartupTest, UnprogrammedBoardIsProgrammedOrLeftAside) {
  struct Case {
    const char* what;
    std::vector<MessageAnswer> answers;
    bool password;                 // the operator types it
    bool load_programs_the_board;  // the RAM bootloader's load made it run a program
    bool quit;
    bool connected;
    std::vector<int> asked;  // strings
    std::vector<Load> loads;
  };
  const std::vector<Load> program_and_go_on = {{kFirmwareRamBootloader, false, true},
                                               {kFirmwareDsp, true, false},
                                               {kFirmwareFpga, false, false}};
  const Case cases[] = {
      {"no, then quit", {MessageAnswer::kNo, MessageAnswer::kNo}, false, false, true, false,
       {203, 204}, {}},
      {"no, then without machine", {MessageAnswer::kNo, MessageAnswer::kYes}, false, false, false,
       false, {203, 204}, {}},
      {"password refused", {MessageAnswer::kYes, MessageAnswer::kYes}, false, false, false, false,
       {203, 204}, {}},
      {"load left it unprogrammed", {MessageAnswer::kYes, MessageAnswer::kYes}, true, false, false,
       false, {203, 204}, {{kFirmwareRamBootloader, false, true}}},
      // The parameters of a board just programmed are offered to the operator (662: kept).
      {"programmed", {MessageAnswer::kYes, MessageAnswer::kYes}, true, true, false, true,
       {203, 662}, program_and_go_on},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board_.Stop();
    link::ComClose();
    sim::Kvx3Options options;
    options.ident = sim::IdentAnswer::kBootloaderOnly;
    StartBoard(options);
    config::WriteText(config::settings::kPortCom, "0");
    platform::ClearQuitRequest();
    loads_.clear();
    const std::size_t shown_before = ui_.messages().size();
    for (MessageAnswer answer : c.answers) ui_.QueueAnswer(answer);
    if (c.password) ui_.QueuePassword("tromb");
    on_load_ = [&](int type) {
      if (type == kFirmwareRamBootloader && c.load_programs_the_board) {
        board_.SetIdentAnswer(sim::IdentAnswer::kLong);
      }
      return 0;
    };

    const StartResult result = Run();
    EXPECT_EQ(result.quit, c.quit);
    EXPECT_EQ(result.connected, c.connected);
    EXPECT_EQ(link::Session().connected, c.connected);
    EXPECT_EQ(platform::RequestedQuitCode(), c.quit ? 18 : -1);
    std::vector<std::string> asked;
    for (int number : c.asked) asked.push_back(shell::LoadString(number));
    const std::vector<std::string> texts = Texts();
    EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(shown_before),
                                       texts.end()),
              asked);
    EXPECT_EQ(loads_, c.loads);
    // Only a board that runs a program vouches for its port.
    EXPECT_EQ(config::ReadInt(config::settings::kPortCom), c.connected ? kBoardPort : 0);
  }
}

TEST_F(StartupTest, FirmwareLoadsFollowWhatTheBoardSaysOfItself) {
  struct Case {
    const char* what;
    std::function<void(sim::Kvx3Options*)> board;
    std::vector<Load> loads;
  };
  const Load fpga = {kFirmwareFpga, false, false};
  const Case cases[] = {
      {"running a program", [](sim::Kvx3Options*) {}, {{kFirmwareDsp, true, false}, fpga}},
      {"no DSP program", [](sim::Kvx3Options* o) { o->dsp_version = 0; },
       {{kFirmwareDsp, false, true}, fpga}},
      {"short identification, second word set",
       [](sim::Kvx3Options* o) {
         o->ident = sim::IdentAnswer::kShort;
         o->dsp_version = 0;
         o->second_ident_word = 5;
       },
       {{kFirmwareDsp, true, true}, fpga}},
      {"short identification, nothing set",
       [](sim::Kvx3Options* o) {
         o->ident = sim::IdentAnswer::kShort;
         o->dsp_version = 0;
       },
       {{kFirmwareDsp, false, true}, fpga}},
      {"old bootloader", [](sim::Kvx3Options* o) { o->board_type = 900; },
       {{kFirmwareFlashBootloader, false, true}, {kFirmwareDsp, true, false}, fpga}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board_.Stop();
    link::ComClose();
    sim::Kvx3Options options;
    c.board(&options);
    StartBoard(options);
    loads_.clear();
    EXPECT_TRUE(Run().connected);
    EXPECT_EQ(loads_, c.loads);
  }
  EXPECT_TRUE(ui_.messages().empty());

  // Without a loader every load is skipped, and said to be.
  board_.Stop();
  link::ComClose();
  StartBoard();
  firmware_.load = nullptr;
  EXPECT_TRUE(Run().connected);
  EXPECT_EQ(std::count_if(notes_.begin(), notes_.end(),
                          [](const std::string& note) {
                            return note.find("no firmware loader yet") != std::string::npos;
                          }),
            2);
}

TEST_F(StartupTest, FpgaErrorNumberDecidesBetweenReprogrammingAndGivingUpTheBoard) {
  struct Case {
    int number;
    MessageAnswer answer;  // to the question, when there is one
    int question;          // string after the fault's text; 0: none
    int error;             // error shown before string 167; 0: none
    bool quit;
    bool connected;
    bool reprogrammed;  // the FPGA load forced
  };
  const Case cases[] = {
      {2, MessageAnswer::kYes, 165, 0, false, false, false},
      {3, MessageAnswer::kNo, 165, 0, true, false, false},
      {9, MessageAnswer::kYes, 0, 750, false, false, false},
      {1, MessageAnswer::kYes, 0, 0, false, true, true},
      {7, MessageAnswer::kYes, 0, 0, false, true, true},
      {5, MessageAnswer::kYes, 166, 0, false, true, true},
      {5, MessageAnswer::kNo, 166, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.number
                                    << (c.answer == MessageAnswer::kYes ? " yes" : " no"));
    board_.Stop();
    link::ComClose();
    StartBoard();
    board_.SetFpgaError(c.number);
    platform::ClearQuitRequest();
    loads_.clear();
    const std::size_t shown_before = ui_.messages().size();
    if (c.question || c.error) ui_.QueueAnswer(c.answer);
    const int inits_before = Requests(kvx3::kCmdInit);  // the board's log outlives its restarts
    on_load_ = [&](int type) {
      if (type == kFirmwareFpga) board_.SetFpgaError(0);  // the new FPGA starts clean
      return 0;
    };

    const StartResult result = Run();
    EXPECT_EQ(result.quit, c.quit);
    EXPECT_EQ(result.connected, c.connected);
    EXPECT_EQ(platform::RequestedQuitCode(), c.quit ? 18 : -1);
    std::vector<platform::ScriptedUiPort::Shown> shown = ui_.messages();
    shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(shown_before));
    if (c.question || c.error) {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].caption, shell::LoadString(511));
      if (c.error) {
        EXPECT_EQ(shown[0].text, shell::TexteErreur(c.error) + shell::LoadString(167));
      } else {
        // The fault's text as the board's fault word had it then, and the question.
        const std::string question = shell::LoadString(c.question);
        const std::string& text = shown[0].text;
        ASSERT_GT(text.size(), question.size());
        EXPECT_EQ(text.substr(text.size() - question.size()), question);
        EXPECT_EQ(text.rfind("Error N 285: ", 0), 0u);
        EXPECT_NE(text.find("\nFPGA error : YES\n"), std::string::npos);
      }
    } else {
      EXPECT_TRUE(shown.empty());
    }
    const bool fpga_loaded = !loads_.empty() && std::get<0>(loads_.back()) == kFirmwareFpga;
    EXPECT_EQ(fpga_loaded, c.connected);
    if (fpga_loaded) {
      EXPECT_EQ(std::get<2>(loads_.back()), c.reprogrammed);
    }
    // A reprogrammed FPGA lets the second pass ready the motion system.
    EXPECT_EQ(Requests(kvx3::kCmdInit) - inits_before, c.connected ? 1 : 0);
  }
}

// A failure on the way offers to go on without the machine; the last good parameters are then
// used, and the program quits on NO.
TEST_F(StartupTest, FailureOnTheWayOffersToGoOnWithoutMachine) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int error;
  };
  const Case cases[] = {
      {"DSP load", [this] { on_load_ = [](int type) { return type == kFirmwareDsp ? 340 : 0; }; },
       340},
      {"FPGA load", [this] { on_load_ = [](int type) { return type == kFirmwareFpga ? 335 : 0; }; },
       335},
      {"origins refused",
       [this] {
         sim::FaultRule refuse;
         refuse.kind = sim::FaultKind::kNak;
         refuse.code = kvx3::kNakUnknownOrder;
         refuse.command = kvx3::kCmdOrigins;
         refuse.count = -1;
         board_.Inject(refuse);
       },
       0},
  };
  for (const Case& c : cases) {
    for (const bool yes : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.what << (yes ? " yes" : " no"));
      board_.Stop();
      link::ComClose();
      StartBoard();
      on_load_ = nullptr;
      c.arrange();
      platform::ClearQuitRequest();
      title_.clear();
      const std::size_t shown_before = ui_.messages().size();
      ui_.QueueAnswer(yes ? MessageAnswer::kYes : MessageAnswer::kNo);

      const StartResult result = Run();
      EXPECT_EQ(result.quit, !yes);
      EXPECT_FALSE(result.connected);
      EXPECT_EQ(platform::RequestedQuitCode(), yes ? -1 : 18);
      ASSERT_EQ(ui_.messages().size(), shown_before + 1);
      const auto shown = ui_.messages().back();
      EXPECT_EQ(shown.caption, shell::LoadString(511));
      const std::string suffix = shell::LoadString(167);
      ASSERT_GT(shown.text.size(), suffix.size());
      EXPECT_EQ(shown.text.substr(shown.text.size() - suffix.size()), suffix);
      if (c.error) {
        EXPECT_EQ(shown.text, shell::TexteErreur(c.error) + suffix);
      }
      if (yes) ExpectModelAnnounced();
    }
  }
}

TEST_F(StartupTest, DriverCheckOfTheCommandLineIsForcedOnTheSecondPass) {
  StartBoard();
  StartOptions options;
  options.driver_check = true;
  EXPECT_TRUE(Run(options).connected);  // the password prompt goes unanswered
  EXPECT_EQ(ui_.prompts().size(), 1u);
  board_.Stop();
  link::ComClose();
  StartBoard();
  EXPECT_TRUE(Run().connected);  // the demo machine's drivers are validated
  EXPECT_EQ(ui_.prompts().size(), 1u);
}

TEST_F(StartupTest, SimulationOnlyContactsNoController) {
  StartBoard();
  StartOptions options;
  options.simulation_only = true;
  const StartResult result = Run(options);
  EXPECT_FALSE(result.quit);
  EXPECT_FALSE(result.connected);
  EXPECT_TRUE(board_.requests().empty());
  EXPECT_TRUE(ui_.messages().empty());
  ExpectModelAnnounced();
}

}  // namespace
}  // namespace kovrane::app
