// The single instance's socket between two starts of the program in this process: the command
// line handed over whole, a running instance kept, a socket left behind replaced, and a start of
// another user refused.
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <string>

namespace kovrane::platform {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void TearDown() override { unlink(path_.c_str()); }
  // Hands `line` from a second "start" while the server takes it.
  int HandWhileAccepting(InstanceServer& server, const std::string& line, std::string* taken,
                         bool* accepted) {
    auto second_start = std::async(std::launch::async, [&] { return HandToRunningInstance(path_, line); });
    pollfd ready{server.fd(), POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 5000), 1);
    *accepted = server.Accept(taken);
    return second_start.get();
  }
  const std::string path_ = ::testing::TempDir() + "kovrane-instance-" + std::to_string(getpid());
};

TEST_F(SingleInstanceTest, ASecondStartHandsItsCommandLineToTheFirst) {
  EXPECT_EQ(HandToRunningInstance(path_, "part.tlx /U"), ENOENT);  // none runs yet
  InstanceServer first;
  ASSERT_EQ(first.Listen(path_), 0);
  std::string taken;
  bool accepted = false;
  const std::string line = "\"/home/op/my part.tlx\" /S";
  EXPECT_EQ(HandWhileAccepting(first, line, &taken, &accepted), 0);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(taken, line);
  EXPECT_EQ(HandToRunningInstance(path_, std::string(kMaxHandedCommandLine + 1, 'x')), E2BIG);

  InstanceServer second;
  EXPECT_EQ(second.Listen(path_), EADDRINUSE);  // the first still runs
}

TEST_F(SingleInstanceTest, ASocketLeftByAnEndedInstanceIsReplaced) {
  {
    // An instance that ended without removing its socket.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
  }
  InstanceServer server;
  EXPECT_EQ(server.Listen(path_), 0);
}

TEST_F(SingleInstanceTest, AStartOfAnotherUserIsRefused) {
  InstanceServer server(getuid() + 1);
  ASSERT_EQ(server.Listen(path_), 0);
  std::string taken = "untouched";
  bool accepted = true;
  EXPECT_NE(HandWhileAccepting(server, "part.tlx", &taken, &accepted), 0);
  EXPECT_FALSE(accepted);
  EXPECT_EQ(taken, "untouched");
}

}  // namespace
}  // namespace kovrane::platform
