// The controller session against simulated boards on pseudo-terminals: the port search and its
// messages, and the origins and thickness it keeps.
#include "link/session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "config/settings.h"
#include "config/settings_store.h"
#include "link/com.h"
#include "link/controller.h"
#include "link/protocol.h"
#include "platform/event.h"
#include "platform/message_queue.h"
#include "platform/scripted_ui_port.h"
#include "shell/error_text.h"
#include "shell/string_table.h"
#include "sim/kvx3_simulator.h"
#include "support/store_fixture.h"

namespace kovrane::link {
namespace {

// Port paths, the open line, the quit request and the session are reached through free functions
// and outlive a single test, so SetUp and TearDown bring back the ones a later test would trip
// over.
class SessionTest : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    platform::ClearQuitRequest();
    // Every port first leads to a file name in the test's own folder that nothing creates, so the
    // search cannot reach a real serial device of the host. A test then re-points just the ports
    // it wants a board on.
    for (int port = 1; port <= kMaxComPort; ++port) {
      SetComDevicePath(port, (folder_ / ("absent" + std::to_string(port))).string());
    }
  }
  void TearDown() override {
    // TearDown also runs after an ASSERT has ended a test early, so the line is closed on that
    // path too.
    ComClose();
    StoreTest::TearDown();
  }

  ScopedController controller_;
  platform::ScriptedUiPort ui_;
  // Must stay below ui_: members are built in order of declaration and destroyed in reverse, so
  // the port it refers to exists for its whole life.
  platform::ScopedUi scoped_{ui_};
};

sim::Kvx3Options Fast(sim::IdentAnswer ident = sim::IdentAnswer::kLong) {
  sim::Kvx3Options options;
  options.speed_factor = 0;
  options.ident = ident;
  return options;
}

TEST_F(SessionTest, BoardFoundOnAnotherPortIsStored) {
  sim::Kvx3Simulator board;
  ASSERT_EQ(board.Start(Fast()), 0);
  SetComDevicePath(7, board.device_path());
  int port = 0;
  // Starts as the opposite of the expected answer, so a call that never wrote it would fail the
  // check below.
  bool unprogrammed = true;
  EXPECT_EQ(KVX1InitCom(38400, &port, &unprogrammed), 0);
  EXPECT_EQ(port, 7);
  EXPECT_FALSE(unprogrammed);
  EXPECT_TRUE(Session().connected);
  EXPECT_EQ(Session().ident_length, 12);
  // The shift binds tighter than the or, so this reads a little-endian number: 0xEA | 0x03 << 8 =
  // 234 + 768 = 1002.
  EXPECT_EQ(Session().ident[0] | Session().ident[1] << 8, 1002);
  EXPECT_TRUE(ui_.messages().empty());
  std::vector<std::string> texts;
  for (const std::string& line : ui_.wait_bar()) {
    // With a start position of 0, rfind can match only at the front, which makes this a prefix
    // test. Other wait-bar entries are left out of the comparison.
    if (line.rfind("text ", 0) == 0) texts.push_back(line);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"text Connecting...", "text Connected."}));
}

TEST_F(SessionTest, UnprogrammedBoardIsNotAskedForItsIdentification) {
  sim::Kvx3Simulator board;
  ASSERT_EQ(board.Start(Fast(sim::IdentAnswer::kBootloaderOnly)), 0);
  SetComDevicePath(2, board.device_path());
  int port = 2;
  bool unprogrammed = false;
  EXPECT_EQ(KVX1InitCom(38400, &port, &unprogrammed), 0);
  EXPECT_EQ(port, 2);
  EXPECT_TRUE(unprogrammed);
  for (const auto& request : board.requests()) EXPECT_NE(request[0], kvx3::kCmdReadIdent);
}

TEST_F(SessionTest, ConfiguredPortAbsentQuotesItsErrorAndOffersToGoOn) {
  // Every other port has a board that refuses to be identified.
  sim::Kvx3Simulator board;
  ASSERT_EQ(board.Start(Fast()), 0);
  sim::FaultRule refuse;
  refuse.kind = sim::FaultKind::kNak;
  refuse.code = 0x83;
  // The one rule has to refuse every identification of both rounds below, so it must not be used
  // up after the first.
  refuse.count = -1;
  board.Inject(refuse);
  for (int port = 1; port <= kMaxComPort; ++port) {
    // All these ports share one device path, so a single simulator collects the requests of the
    // whole search.
    if (port != 3) SetComDevicePath(port, board.device_path());
  }

  for (const auto answer : {platform::MessageAnswer::kYes, platform::MessageAnswer::kNo}) {
    // A fresh port for each round keeps the message list to that round, which the count of one
    // below relies on.
    platform::ScriptedUiPort ui;
    platform::ScopedUi scoped(ui);
    ui.QueueAnswer(answer);
    int port = 3;
    bool unprogrammed = false;
    const int result = KVX1InitCom(38400, &port, &unprogrammed);
    EXPECT_FALSE(Session().connected);
    const auto shown = ui.messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, shell::FormatString(155, {shell::TexteErreur(306)}) +
                                 shell::LoadString(622) + shell::LoadString(156));
    EXPECT_EQ(shown[0].caption, shell::LoadString(511));
    EXPECT_EQ(shown[0].buttons, platform::MessageButtons::kYesNo);
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::kWarning);
    // Yes has to be the first round: it expects no quit request, shown as -1, while No leaves 18
    // behind and nothing clears it between rounds.
    if (answer == platform::MessageAnswer::kYes) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(platform::RequestedQuitCode(), -1);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(platform::RequestedQuitCode(), 18);
    }
  }
  // Ports 1, 2 and 4 to 9 were each tried (port 10 has no device name).
  int identifications = 0;
  for (const auto& request : board.requests()) identifications += request[0] == 'A';
  // Two rounds over eight ports make 16, so a port that refuses is not asked a second time within
  // a search.
  EXPECT_EQ(identifications, 2 * 8);
}

TEST_F(SessionTest, NoPortAtAllGivesString602) {
  ui_.QueueAnswer(platform::MessageAnswer::kYes);
  int port = 0;
  bool unprogrammed = false;
  EXPECT_EQ(KVX1InitCom(38400, &port, &unprogrammed), 0);
  ASSERT_EQ(ui_.messages().size(), 1u);
  EXPECT_EQ(ui_.messages()[0].text, shell::LoadString(602) + shell::LoadString(156));
}

TEST_F(SessionTest, ThicknessMovesTheZOrigins) {
  LoadStoredOrigins(-50.0);
  EXPECT_DOUBLE_EQ(Session().stored_origins[2], -50.0);
  // The steps build on each other, as the origin moves by the change in thickness: 0 to 12.5 gives
  // -50 + 12.5 = -37.5, then 12.5 to 10 gives -37.5 - 2.5 = -40.
  const double steps[][2] = {{0.0, -50.0}, {12.5, -37.5}, {10.0, -40.0}};
  for (const auto& [thickness, z_origin] : steps) {
    KVX1SetEpaisseurBrut(thickness);
    EXPECT_DOUBLE_EQ(KVX1GetEpaisseurBrut(), thickness);
    EXPECT_DOUBLE_EQ(Session().stored_origins[2], z_origin);
    EXPECT_DOUBLE_EQ(Session().new_origins[2], z_origin);
    EXPECT_DOUBLE_EQ(config::ReadRealOr(config::settings::kOriginePieceAxe, 0.0, 2), z_origin);
  }
}

TEST_F(SessionTest, LeavingTheDashboardCommitsTheNewOriginsOnlyWhenSaved) {
  LoadStoredOrigins(0.0);
  Session().new_origins = {1.5, 2.5, 3.5, 0.25, 0.0};
  EXPECT_EQ(KVX1SortieTbord(false), 0);
  EXPECT_DOUBLE_EQ(config::ReadReal(config::settings::kOriginePieceAxe, 0), 0.0);
  EXPECT_EQ(KVX1SortieTbord(true), 0);
  for (int axis = 0; axis < 5; ++axis) {
    EXPECT_DOUBLE_EQ(config::ReadReal(config::settings::kOriginePieceAxe, axis),
                     Session().new_origins[axis]);
  }
}

TEST_F(SessionTest, OriginFromThePositionOfTheBoard) {
  sim::Kvx3Simulator board;
  ASSERT_EQ(board.Start(Fast()), 0);
  SetComDevicePath(1, board.device_path());
  int port = 1;
  bool unprogrammed = false;
  ASSERT_EQ(KVX1InitCom(38400, &port, &unprogrammed), 0);
  config::MachineParams params;
  for (int axis = 0; axis < 5; ++axis) params.SetF32(params.AxisRecord(axis) + 16, 0.005f);
  // The travel is held in eighths of a millimetre, so 400 mm is written as 3200.
  params.SetU16(params.AxisRecord(1) + 4, 400 * 8);  // Y travel 400 mm
  SetSessionParameters(params);
  // At the machine origin: X origin 0, Y origin the travel.
  EXPECT_EQ(KVX1SetOriginFromPosition(0), 0);
  EXPECT_EQ(KVX1SetOriginFromPosition(1), 0);
  EXPECT_DOUBLE_EQ(Session().new_origins[0], 0.0);
  EXPECT_DOUBLE_EQ(Session().new_origins[1], 400.0);
  EXPECT_EQ(KVX1SetOriginFromPosition(7), 0);  // no such axis: nothing changes
}

TEST_F(SessionTest, LockHeldElsewhereEndsTheProgramWithTheFatalMessage) {
  std::vector<int> exits;
  // Records the exit code instead of ending the test process. The handler holds a reference to the
  // local vector, so it is taken out again before the test returns.
  SetFatalExitHandler([&](int code) { exits.push_back(code); });
  SetMachineLockBoundMs(50);
  platform::Event taken(platform::ResetMode::kManual), release(platform::ResetMode::kManual);
  // The two events fix the order: taken lets the main thread go on only once the lock is held, and
  // release keeps it held until the call under test has given up after its 50 ms bound.
  std::thread holder([&] {
    MachineLock().Lock();
    taken.Set();
    release.Wait();
    MachineLock().Unlock();
  });
  taken.Wait();
  KVX1SetEpaisseurBrut(5.0);
  release.Set();
  holder.join();
  SetFatalExitHandler(nullptr);

  EXPECT_EQ(exits, std::vector<int>{0});
  ASSERT_EQ(ui_.messages().size(), 1u);
  EXPECT_EQ(ui_.messages()[0].text,
            "Erreur sectionCritique fonction KVX1SetEpaisseurBrut. Fermeture du pilote afin de "
            "prévenir tout dommage.");
  EXPECT_EQ(ui_.messages()[0].icon, platform::MessageIcon::kError);
  EXPECT_DOUBLE_EQ(KVX1GetEpaisseurBrut(), 0.0);  // nothing was changed
}

}  // namespace
}  // namespace kovrane::link
