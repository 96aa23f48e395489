// Validation of the machine parameters at start-up and the machine-settings dialog's buttons,
// against the simulated board's flash.
#include "app/parameter_validation.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/machine_settings.h"
#include "config/machine_params.h"
#include "config/settings.h"
#include "link/com.h"
#include "link/controller.h"
#include "link/protocol.h"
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

// Checks how the parameter block read from a simulated board, or from the last good file, becomes
// the session's working block, and what the settings dialog lets through to file or board. A test
// scripts the operator's answers in ui_ first, calls Connect if it needs a board, then runs the
// validation or a dialog. Results are read from the shared link session, the settings store, the
// messages shown and the board's own state. The hooks carry notes and the title back into the
// fixture.
class ValidationTest : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(UseFolderAsProgramDirectory(), 0);
    platform::ClearQuitRequest();
    hooks_.log = [this](const std::string& note) { notes_.push_back(note); };
    hooks_.set_title = [this](const std::string& title) { title_ = title; };
  }
  // The link is closed while the simulated board still exists, since board_ is destroyed only with
  // the fixture, after TearDown.
  void TearDown() override {
    link::ComClose();
    StoreTest::TearDown();
  }

  // Starts the board with the caller's options, except speed_factor, which is always set to 0,
  // then points port 1 at its device and opens the link there. The path is taken after Start, and
  // the port number must match the one mapped. A failed assertion leaves only this helper, so the
  // calling test would still run on.
  void Connect(sim::Kvx3Options options = {}) {
    options.speed_factor = 0;
    ASSERT_EQ(board_.Start(options), 0);
    link::SetComDevicePath(1, board_.device_path());
    int port = 1;
    bool unprogrammed = false;
    ASSERT_EQ(link::KVX1InitCom(38400, &port, &unprogrammed), 0);
    ASSERT_TRUE(link::Session().connected);
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& shown : ui_.messages()) texts.push_back(shown.text);
    return texts;
  }
  static std::vector<std::uint8_t> Bytes(const sim::ParameterBlock& block) {
    return {block.begin(), block.end()};
  }

  link::ScopedController controller_;
  platform::ScriptedUiPort ui_;
  // Declared after ui_ because it is bound to it; members are destroyed in reverse order, so the
  // binding ends before the port it refers to.
  platform::ScopedUi scoped_{ui_};
  sim::Kvx3Simulator board_;
  ValidationHooks hooks_;
  std::vector<std::string> notes_;
  std::string title_;
};

TEST_F(ValidationTest, GoodControllerBlockBecomesTheWorkingOneAndTheLastGoodFile) {
  Connect();
  EXPECT_EQ(ValidateParameters(false, false, false, hooks_), 0);
  EXPECT_TRUE(ui_.messages().empty());
  config::MachineParams last;
  ASSERT_EQ(config::ReadParameterFile(config::kLastMachineFile, true, &last), 0);
  const sim::ParameterBlock flash = sim::DefaultMachineBlock();
  // The file must hold the flash block byte for byte, whereas the session's block is checked below
  // in working units.
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), last.bytes.begin()));
  EXPECT_FLOAT_EQ(link::Session().params.PulsesPerUnit(0), 200.0f);  // working units
  EXPECT_DOUBLE_EQ(link::Session().speeds.xy_rapid_mm_min, 6000.0);
  EXPECT_EQ(title_, "KVX3 demo 3 axes + A");
  const auto bar = ui_.wait_bar();
  EXPECT_NE(std::find(bar.begin(), bar.end(), "text " + shell::LoadString(567) + title_),
            bar.end());
}

// A block whose checksum fails, and one whose checksum holds but whose values the machine
// cannot move with (no internal frequency), both go through the last good file and the dialog.
TEST_F(ValidationTest, BadControllerBlockGoesThroughTheLastGoodFileAndTheDialog) {
  struct Case {
    const char* what;
    std::function<void(sim::ParameterBlock*)> damage;
    std::string shown;
  };
  // Each case damages a fresh default block. Flipping byte 100 leaves the stored checksum stale,
  // so the block fails before its values matter.
  const Case cases[] = {
      {"checksum", [](sim::ParameterBlock* block) { (*block)[100] ^= 0xFF; },
       shell::LoadString(649)},
      {"no internal frequency",
       [](sim::ParameterBlock* block) {
         std::fill(block->begin() + 20, block->begin() + 24, 0);
         // The checksum is recomputed after bytes 20 to 23 are cleared, and stored low byte first:
         // a sum of 0x1234 goes in as 0x34, 0x12. Without this the case would fail on the checksum
         // and never reach the check of the values.
         const std::uint16_t sum = sim::ParameterBlockSum(block->data());
         (*block)[sim::kParameterChecksumOffset] = static_cast<std::uint8_t>(sum);
         (*block)[sim::kParameterChecksumOffset + 1] = static_cast<std::uint8_t>(sum >> 8);
       },
       shell::LoadString(649) + "\n\n" + shell::TexteErreur(743)},
  };
  config::MachineParams good;
  const sim::ParameterBlock flash = sim::DefaultMachineBlock();
  std::copy(flash.begin(), flash.end(), good.bytes.begin());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    link::ComClose();
    board_.Stop();
    // Messages pile up in ui_ over both cases, so only those beyond this index belong to the
    // current one.
    const auto shown_before = static_cast<std::ptrdiff_t>(ui_.messages().size());
    sim::ParameterBlock damaged = sim::DefaultMachineBlock();
    c.damage(&damaged);
    sim::Kvx3Options options;
    options.parameter_block = Bytes(damaged);
    ASSERT_EQ(config::WriteParameterFile(config::kLastMachineFile, true, good), 0);
    Connect(options);
    const int uploads_before = board_.state().parameter_uploads;  // the board keeps its count

    // Starts true so that finding false afterwards proves the dialog hook was called, and called
    // with false.
    bool dialog_saved = true;
    // The hook captures locals of this pass by reference, so it is set anew in each pass before
    // validation runs.
    hooks_.settings_dialog = [&](bool saved) {
      dialog_saved = saved;
      // The last good block, in working units.
      EXPECT_FLOAT_EQ(link::Session().params.MaxSpeed(2), 50.0f);
      return link::KVX1SendParameters();  // the operator uploads it
    };
    EXPECT_EQ(ValidateParameters(false, false, false, hooks_), 0);
    EXPECT_FALSE(dialog_saved);
    const std::vector<std::string> texts = Texts();
    EXPECT_EQ(std::vector<std::string>(texts.begin() + shown_before, texts.end()),
              std::vector<std::string>{c.shown});
    EXPECT_EQ(board_.state().parameter_uploads - uploads_before, 1);
    EXPECT_TRUE(link::Session().connected);
  }
}

TEST_F(ValidationTest, ControllerThatDoesNotAnswerOffersToGoOnWithoutIt) {
  Connect();
  // Injected after Connect, so the connection itself succeeds and the silence strikes only when
  // validation asks for the parameter version.
  sim::FaultRule silence;
  silence.kind = sim::FaultKind::kSilence;
  silence.command = kvx3::kCmdParamVersion;
  silence.count = -1;
  board_.Inject(silence);
  ui_.QueueAnswer(MessageAnswer::kNo);
  EXPECT_EQ(ValidateParameters(false, false, false, hooks_), -1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{shell::LoadString(652), shell::TexteErreur(-255),
                                               shell::LoadString(604)}));
  // Answering no gives both signs of leaving: validation returns -1 and quit code 18 is requested.
  EXPECT_EQ(platform::RequestedQuitCode(), 18);
}

TEST_F(ValidationTest, OldParameterVersionIsBroughtUpToDateAndUploaded) {
  sim::Kvx3Options options;
  options.parameter_version = 0;
  Connect(options);
  EXPECT_EQ(ValidateParameters(false, false, false, hooks_), 0);
  EXPECT_EQ(board_.state().parameter_uploads, 1);
  for (int axis = 0; axis < config::kAxisCount; ++axis) {
    EXPECT_EQ(link::Session().params.DriverKind(axis), 1) << axis;  // PP on a board other than 1004
  }
  // Options() is a set of bits; masking checks this one whatever the others hold.
  EXPECT_TRUE(link::Session().params.Options() & config::kOptionDriversValidated);
}

// Both calls return 0, even when the file is missing and the operator answers no: the outcome
// shows in the session's block and in the question, not in the return value.
TEST_F(ValidationTest, WithoutMachineAndWithoutLastGoodFileTheBlockIsZeroAndTheOperatorAsked) {
  ui_.QueueAnswer(MessageAnswer::kNo);
  EXPECT_EQ(LoadParametersWithoutMachine(hooks_), 0);
  EXPECT_EQ(link::Session().params.bytes, config::MachineParams().bytes);
  EXPECT_EQ(Texts(), std::vector<std::string>{shell::TexteErreur(221) + "\"LastMachine.qmp\"" +
                                              shell::LoadString(171)});

  config::MachineParams good;
  const sim::ParameterBlock flash = sim::DefaultMachineBlock();
  std::copy(flash.begin(), flash.end(), good.bytes.begin());
  ASSERT_EQ(config::WriteParameterFile(config::kLastMachineFile, true, good), 0);
  EXPECT_EQ(LoadParametersWithoutMachine(hooks_), 0);
  EXPECT_FLOAT_EQ(link::Session().params.MaxSpeed(0), 100.0f);
  EXPECT_EQ(ui_.messages().size(), 1u);  // no new question
}

TEST_F(ValidationTest, DialogSavesOnlyWhatPassesItsChecks) {
  config::MachineParams copy;
  const sim::ParameterBlock flash = sim::DefaultMachineBlock();
  std::copy(flash.begin(), flash.end(), copy.bytes.begin());
  config::ToWorkingUnits(&copy);
  // Offset 240 is the value HandwheelSlowResolution(0) reads back further down. The limit is
  // inclusive: 4096 is refused with error 707, while 4095 is saved.
  copy.SetF32(240, 4096.0f);  // handwheel slow resolution beyond 4095
  MachineSettingsDialog dialog(copy, false);
  const std::string refused = (folder_ / "refused.qmp").string();
  ui_.QueuePassword("tromb");
  ui_.QueueFile(refused);
  EXPECT_EQ(dialog.SaveToFile(), 707);
  // The refusal must come before the file is created, not leave a partial one behind.
  EXPECT_FALSE(std::filesystem::exists(refused));
  EXPECT_EQ(Texts(), std::vector<std::string>{shell::TexteErreur(707)});

  // copy() reaches the dialog's own block, so the correction counts in the next save.
  dialog.copy().SetF32(240, 4095.0f);
  ui_.QueuePassword("tromb");
  ui_.QueueFile((folder_ / "saved").string());  // ".qmp" is added
  EXPECT_EQ(dialog.SaveToFile(), 0);
  config::MachineParams saved;
  ASSERT_EQ(config::ReadParameterFile((folder_ / "saved.qmp").string(), false, &saved), 0);
  // The block was converted to working units and edited since it was copied, so saving has to
  // produce a checksum that fits what is written.
  EXPECT_TRUE(saved.ChecksumValid());

  // Loading a file fills the dialog; leaving without saving it asks first.
  MachineSettingsDialog other(config::MachineParams(), false);
  ui_.QueueFile((folder_ / "saved.qmp").string());
  EXPECT_EQ(other.LoadFromFile(), 0);
  EXPECT_FLOAT_EQ(other.copy().HandwheelSlowResolution(0), 4095.0f);
  ui_.QueueAnswer(MessageAnswer::kNo);
  EXPECT_FALSE(other.Exit());
  EXPECT_EQ(Texts().back(), shell::LoadString(172));
  // Built with true, this dialog refuses to close with string 176 instead of the question above,
  // and no answer is queued for it.
  MachineSettingsDialog must(config::MachineParams(), true);
  EXPECT_FALSE(must.Exit());
  EXPECT_EQ(Texts().back(), shell::LoadString(176));
}

TEST_F(ValidationTest, SaveParametersWritesThePortAndUploads) {
  Connect();
  config::MachineParams copy;
  const sim::ParameterBlock flash = sim::DefaultMachineBlock();
  std::copy(flash.begin(), flash.end(), copy.bytes.begin());
  config::ToWorkingUnits(&copy);
  // Built with true, like the dialog that refused to close in the previous test; here the final
  // Exit succeeds because the parameters were saved first.
  MachineSettingsDialog dialog(copy, true);
  ui_.QueuePassword("tromb");
  EXPECT_EQ(dialog.SaveParameters(3, false), 0);
  // Port 3 is only written to the settings: the upload counted below reaches the board over the
  // link that Connect opened on port 1.
  EXPECT_EQ(config::ReadInt(config::settings::kPortCom), 3);
  EXPECT_EQ(config::ReadInt(config::settings::kAutoBaudRate), 19200);
  EXPECT_EQ(board_.state().parameter_uploads, 1);
  EXPECT_TRUE(dialog.Exit());
}

}  // namespace
}  // namespace kovrane::app
