// The library as a host program sees it: loaded with dlopen, every call made through a pointer
// from dlsym, its serial port a pseudo-terminal whose other side plays the KVX1 board's text
// monitor. Covers the export table, counted strings, the load and unload entry, the channels,
// SendWait and its time-out, the user parameters and the console switches.
// The kernel's own termios, for reading back a rate that has no constant (no <termios.h> here).
#include <asm/termbits.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kvx1com/kvx1com.h"
#include "kvx1com/serial.h"
#include "sim/kvx1_simulator.h"
#include "sim/pty.h"
#include "support/temp_folder.h"
#include "test_support.h"

namespace {

using kvx1com::Eventually;
constexpr int kPort = 5;         // the monitor's port
constexpr int kMissingPort = 9;  // a port whose device does not exist
constexpr int kBoardPort = 6;    // the simulated board's port
constexpr int32_t kCtrlS = 19;

// Every export a host may call, and nothing else.
#define KVX1COM_EXPORTS(X)                                                                       \
  X(SysAllocStringByteLen) X(SysFreeString) X(SysStringByteLen) X(LIBMAIN)                       \
  X(KVX1COM_SetMessageHandler) X(InitCom) X(KillCom) X(GetOneChar) X(WriteOneChar) X(SendWait)   \
  X(SetTimeOutFactor) X(GetTimeOutFactor) X(GetLastProcessTime) X(GetLastDialogTime)             \
  X(show_console) X(console_set_text) X(console_add_text) X(go_terminal) X(stop_terminal)        \
  X(is_console_running) X(vq_InitCom) X(vq_KillCom) X(vq_GetOneChar) X(vq_WriteOneChar)          \
  X(vq_SendWait) X(vq_show_console) X(vq_Set_Debug_Map) X(vq_Set_User_Param) X(vq_Get_Run_Info)  \
  X(KVX1COM_SetConsoleView) X(KVX1COM_SetConsoleViewSized) X(KVX1COM_ConsoleKey)                 \
  X(KVX1COM_ConsoleChar)                                                                         \
  X(vq_ThreadTlx) X(vq_Imm_Start) X(vq_Imm_Pause) X(vq_Imm_Move) X(vq_Imm_Kill) X(vq_Imm_Flush)  \
  X(vq_Imm_EndMM15) X(vq_Imm_IO) X(vq_Imm_Pos) X(vq_Imm_Buffer) X(vq_Imm_SetOutMask)             \
  X(vq_Imm_ResetOutMask) X(vq_Imm_SetOutPort) X(vq_GetDynamic_Status) X(vq_ReadParam)            \
  X(vq_SearchHome) X(vq_TlxRead) X(vq_Precomp) X(vq_TlxReadDbg) X(vq_TlxReadN) X(vq_PrecompN)  \
  X(vq_TlxReadDbgN)


std::string PortVariable(int port) { return "KVX1COM_COM" + std::to_string(port); }

// The library loaded as a host loads it, with its exports looked up by name.
class Library {
 public:
  Library() { Load(); }
  ~Library() { Unload(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  void Load() {
    handle_ = dlopen(KVX1COM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
#define KVX1COM_RESOLVE(name) name = reinterpret_cast<decltype(&::name)>(dlsym(handle_, #name));
    KVX1COM_EXPORTS(KVX1COM_RESOLVE)
#undef KVX1COM_RESOLVE
  }
  void Unload() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
  }
  void* handle() const { return handle_; }
  bool complete() const {
    bool all = handle_ != nullptr;
#define KVX1COM_CHECK(name) all = all && name != nullptr;
    KVX1COM_EXPORTS(KVX1COM_CHECK)
#undef KVX1COM_CHECK
    return all;
  }

#define KVX1COM_MEMBER(name) decltype(&::name) name = nullptr;
  KVX1COM_EXPORTS(KVX1COM_MEMBER)
#undef KVX1COM_MEMBER

 private:
  void* handle_ = nullptr;
};

// The board's text monitor on the master side of a pseudo-terminal. It collects a command line
// up to its carriage return and then writes the line's echo and its answer in one write, so
// that an answer never straggles into a later exchange: "K" answers the identification, "BIG"
// a long listing, anything else "?"; each answer ends with the prompt ">".
class MonitorPeer {
 public:
  MonitorPeer() : open_result_(pty_.Open()) {
    if (open_result_ == 0) thread_ = std::thread([this] { Run(); });
  }
  ~MonitorPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  static std::string Answer(const std::string& line) {
    if (line == "K") return "\r\nKVX1 V1.0\r\n>";
    if (line == "BIG") {
      std::string listing = "\r\n";
      for (int i = 0; i < 1100; ++i) listing += static_cast<char>('0' + i % 10);
      return listing + "\r\n>";
    }
    return "\r\n?\r\n>";
  }

  int open_result() const { return open_result_; }
  const std::string& device_path() const { return pty_.device_path(); }

  // Bytes the board sends of its own accord.
  void Send(const std::string& bytes) {
    std::lock_guard lock(write_mutex_);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(pty_.master_fd(), bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else {
        pollfd item{pty_.master_fd(), POLLOUT, 0};
        poll(&item, 1, 100);
      }
    }
  }
  // Everything the board has received so far.
  std::string Received() {
    std::lock_guard lock(received_mutex_);
    return received_;
  }
  bool Receives(const std::string& bytes) {
    return Eventually([&] { return Received() == bytes; });
  }

 private:
  void Run() {
    std::string line;
    while (!stop_) {
      pollfd item{pty_.master_fd(), POLLIN, 0};
      if (poll(&item, 1, 10) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(pty_.master_fd(), buffer, sizeof buffer);
      if (n <= 0) continue;
      {
        std::lock_guard lock(received_mutex_);
        received_.append(buffer, static_cast<std::size_t>(n));
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == '\r') {
          Send(line + "\r" + Answer(line));
          line.clear();
        } else {
          line += buffer[i];
        }
      }
    }
  }

  kovrane::sim::PseudoTerminal pty_;
  int open_result_;
  std::mutex write_mutex_;     // keeps the answers and the test's own bytes whole
  std::mutex received_mutex_;  // guards received_
  std::string received_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What the library told its host, recorded by the message handler.
struct HostMessage {
  std::string text, caption;
  int kind;
};
std::mutex g_messages_mutex;  // guards g_messages: the library may call from its own threads
std::vector<HostMessage> g_messages;

void RecordMessage(const char* text, const char* caption, int kind) {
  std::lock_guard lock(g_messages_mutex);
  g_messages.push_back({text, caption, kind});
}

std::vector<HostMessage> TakeMessages() {
  std::lock_guard lock(g_messages_mutex);
  return std::exchange(g_messages, {});
}

int Beeps(const std::vector<HostMessage>& messages) {
  int beeps = 0;
  for (const HostMessage& message : messages) beeps += message.kind == KVX1COM_BEEP;
  return beeps;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(board_.open_result(), 0);
    setenv(PortVariable(kPort).c_str(), board_.device_path().c_str(), 1);
    setenv(PortVariable(kMissingPort).c_str(), "/nonexistent/kvx1-port", 1);
    ASSERT_TRUE(lib_.complete()) << dlerror();
    TakeMessages();
    lib_.KVX1COM_SetMessageHandler(RecordMessage);
  }
  void TearDown() override {
    UnloadLibrary();
    unsetenv(PortVariable(kPort).c_str());
    unsetenv(PortVariable(kMissingPort).c_str());
  }

  // The exports with their integers passed by address, as a host passes them.
  int InitCom(int channel, int port, int baud = 19200) {
    return lib_.InitCom(&channel, &port, &baud);
  }
  int KillCom(int channel) { return lib_.KillCom(&channel); }
  int Libmain(int reason) { return lib_.LIBMAIN(nullptr, &reason, nullptr); }
  void SetTimeOutFactor(int factor) { lib_.SetTimeOutFactor(&factor); }

  // A counted string of the library's, freed at the end of the test.
  Kvx1String& NewString(const std::string& text) {
    strings_.push_back(lib_.SysAllocStringByteLen(text.data(), static_cast<unsigned>(text.size())));
    return strings_.back();
  }
  std::string Text(Kvx1String text) { return std::string(text, lib_.SysStringByteLen(text)); }

  int GetOneChar(int channel, std::string* text) {
    Kvx1String& handle = NewString("stale");
    const int result = lib_.GetOneChar(&channel, &handle);
    *text = Text(handle);
    return result;
  }
  int WriteOneChar(int channel, const std::string& text) {
    return lib_.WriteOneChar(&channel, &NewString(text));
  }
  int SendWait(int channel, const std::string& text, const std::string& expected,
               std::string* reply) {
    Kvx1String& handle = NewString(expected);
    const int result = lib_.SendWait(&channel, &NewString(text), &handle);
    *reply = Text(handle);
    return result;
  }

  // Frees the strings first: they belong to the library's allocator.
  void UnloadLibrary() {
    for (Kvx1String text : strings_) lib_.SysFreeString(text);
    strings_.clear();
    lib_.Unload();
  }

  MonitorPeer board_;
  Library lib_;
  // Strings the test made or received. Output arguments replace what a handle holds, so only
  // the final value of each handle is the host's to free.
  std::deque<Kvx1String> strings_;
};

// The names a library file defines for the dynamic linker.
std::set<std::string> DynamicSymbols(const char* path) {
  std::ifstream file(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  if (header.e_shoff + header.e_shnum * sizeof(Elf64_Shdr) > image.size()) return names;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), image.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != SHT_DYNSYM) continue;
    const char* strings = image.data() + sections[section.sh_link].sh_offset;
    for (std::size_t offset = 0; offset < section.sh_size; offset += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, image.data() + section.sh_offset + offset, sizeof symbol);
      const int binding = ELF64_ST_BIND(symbol.st_info);
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      names.insert(strings + symbol.st_name);
    }
  }
  return names;
}

TEST(ExportTable, OnlyTheExportsAreVisible) {
  std::set<std::string> expected;
#define KVX1COM_NAME(name) expected.insert(#name);
  KVX1COM_EXPORTS(KVX1COM_NAME)
#undef KVX1COM_NAME
  EXPECT_EQ(DynamicSymbols(KVX1COM_LIBRARY_PATH), expected);

  Library lib;
  ASSERT_TRUE(lib.complete()) << dlerror();
  // Internal functions stay hidden, whatever their language linkage.
  for (const char* internal : {"_ZN7kvx1com12ValidChannelEi", "_ZN7kvx1com11HostBeepEv",
                               "MAINWNDPROC"}) {
    EXPECT_EQ(dlsym(lib.handle(), internal), nullptr) << internal;
  }
}

TEST_F(HostTest, CountedStringsKeepTheirLengthBeforeTheBytes) {
  const char bytes[] = {'a', '\0', 'b', 'c'};
  Kvx1String& text = NewString(std::string(bytes, sizeof bytes));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(lib_.SysStringByteLen(text), 4u);
  std::uint32_t prefix = 0;
  std::memcpy(&prefix, text - 4, 4);
  EXPECT_EQ(prefix, 4u);
  EXPECT_EQ(std::string(text, 4), std::string(bytes, 4));
  EXPECT_EQ(text[4], '\0');

  Kvx1String zeros = lib_.SysAllocStringByteLen(nullptr, 3);
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(std::string(zeros, 4), std::string(4, '\0'));
  lib_.SysFreeString(zeros);

  EXPECT_EQ(lib_.SysStringByteLen(nullptr), 0u);
  lib_.SysFreeString(nullptr);
}

TEST_F(HostTest, StartsFromTheDefaults) {
  EXPECT_EQ(lib_.GetTimeOutFactor(), 100);
  EXPECT_EQ(lib_.GetLastDialogTime(), 0);
  EXPECT_EQ(lib_.GetLastProcessTime(), 0);
  Kvx1RunInfo info;
  std::memset(&info, 0x55, sizeof info);
  lib_.vq_Get_Run_Info(&info);
  const Kvx1RunInfo zero{};
  EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);

  SetTimeOutFactor(500);
  EXPECT_EQ(lib_.GetTimeOutFactor(), 500);
}

TEST_F(HostTest, UserParametersAreStoredWithinTheirLimits) {
  Kvx1UserParams params{};
  params.vmax = 0.5f;
  params.accmax = 2;
  params.ss_speed = 120.5f;
  params.xstart = -1.25f;
  params.zoffset = 40;
  params.xmm = 4;
  params.xps = 0;
  params.ymm = 0;
  params.yps = 200;
  params.zmm = -2;  // only 0 is replaced
  params.zps = 400;
  params.t_broche = 1500;
  const int show = 1;
  lib_.vq_Set_User_Param(&params, &show);
  const std::vector<HostMessage> messages = TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].caption, "User set");
  EXPECT_EQ(messages[0].kind, KVX1COM_MESSAGE_BOX);
  EXPECT_EQ(messages[0].text,
            "vmax 1\naccmax 10\nss_speed 120.5\nxstart -1.25\nystart 0\nzstart 0\nxoffset 0\n"
            "yoffset 0\nzoffset 40\nxmm 4\nxps 1\nymm 1\nyps 200\nzmm -2\nzps 400\nt_broche 1500");

  const int quiet = 0;
  lib_.vq_Set_User_Param(&params, &quiet);
  lib_.vq_Set_User_Param(nullptr, &show);  // no record: nothing stored, nothing shown
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(HostTest, MessagesGoToStandardErrorWithoutAHandler) {
  lib_.KVX1COM_SetMessageHandler(nullptr);
  Kvx1UserParams params{};
  const int show = 1;
  testing::internal::CaptureStderr();
  lib_.vq_Set_User_Param(&params, &show);
  const std::string error = testing::internal::GetCapturedStderr();
  EXPECT_EQ(error.rfind("User set: vmax 1\naccmax 10\n", 0), 0u) << error;
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(HostTest, EntryPointResetsAndClosesByReason) {
  ASSERT_EQ(InitCom(1, kPort), 0);
  SetTimeOutFactor(500);

  EXPECT_EQ(Libmain(2), 1);  // thread attach and detach: nothing changes
  EXPECT_EQ(Libmain(3), 1);
  EXPECT_EQ(lib_.GetTimeOutFactor(), 500);
  EXPECT_EQ(InitCom(1, kPort), -257);
  EXPECT_EQ(Beeps(TakeMessages()), 0);

  EXPECT_EQ(Libmain(0), 1);  // detach closes the channels
  EXPECT_EQ(Beeps(TakeMessages()), 1);
  EXPECT_EQ(InitCom(1, kPort), 0);

  EXPECT_EQ(Libmain(1), 1);  // attach: the defaults, channels closed
  EXPECT_EQ(Beeps(TakeMessages()), 1);
  EXPECT_EQ(lib_.GetTimeOutFactor(), 100);
  EXPECT_EQ(InitCom(1, kPort), 0);

  EXPECT_EQ(Libmain(4), 0);
  EXPECT_EQ(Libmain(-1), 0);
  EXPECT_EQ(lib_.LIBMAIN(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(InitCom(1, kPort), -257);  // untouched by the refused reasons
}

TEST_F(HostTest, UnloadingClosesThePortAndReloadingStartsAfresh) {
  ASSERT_EQ(InitCom(1, kPort), 0);
  SetTimeOutFactor(500);
  UnloadLibrary();
  EXPECT_EQ(Beeps(TakeMessages()), 1);

  // The port is free again: nobody holds its lock.
  const int fd = open(board_.device_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);

  lib_.Load();
  ASSERT_TRUE(lib_.complete());
  EXPECT_EQ(lib_.GetTimeOutFactor(), 100);
  EXPECT_EQ(InitCom(1, kPort), 0);
}

TEST_F(HostTest, ChannelOpensOnceUntilClosed) {
  ASSERT_EQ(InitCom(1, kPort), 0);
  EXPECT_EQ(InitCom(1, kPort), -257);
  EXPECT_EQ(WriteOneChar(1, "still"), 0);  // the refused call left the port as it was
  EXPECT_TRUE(board_.Receives("still"));

  // The port belongs to channel 1: channel 2 cannot take it too.
  EXPECT_EQ(InitCom(2, kPort), EWOULDBLOCK);
  EXPECT_EQ(WriteOneChar(2, "x"), EBADF);

  EXPECT_EQ(KillCom(1), 0);
  EXPECT_EQ(WriteOneChar(1, "x"), EBADF);
  EXPECT_EQ(KillCom(1), 0);  // closing a closed channel is harmless
  EXPECT_EQ(InitCom(1, kPort), 0);
  EXPECT_EQ(InitCom(2, kMissingPort), ENOENT);
  EXPECT_EQ(KillCom(1), 0);
  EXPECT_EQ(InitCom(2, kPort, 0), EINVAL);  // a baud rate the line cannot run at
  EXPECT_EQ(InitCom(2, kPort), 0);
  EXPECT_EQ(WriteOneChar(2, "two"), 0);
  EXPECT_TRUE(board_.Receives("stilltwo"));

  EXPECT_EQ(KillCom(2), 0);

  const int port = kPort;  // the vq_ calls work on channel 1
  EXPECT_EQ(lib_.vq_InitCom(&port), 0);
  EXPECT_EQ(InitCom(1, kPort), -257);
  EXPECT_EQ(lib_.vq_KillCom(), 0);
  EXPECT_EQ(KillCom(1), 0);
}

// A pseudo-terminal keeps the rate it is given, also one without a termios constant, as the
// kernel's termios2 reads it back.
TEST_F(HostTest, EveryBaudRateIsSetOnThePort) {
  const int fd = open(board_.device_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  for (const int baud : {14400, 28800, 56000, 12345, 19200, 115200}) {
    SCOPED_TRACE(baud);
    ASSERT_EQ(InitCom(1, kPort, baud), 0);
    termios2 settings{};
    ASSERT_EQ(ioctl(fd, TCGETS2, &settings), 0);
    EXPECT_EQ(settings.c_ospeed, static_cast<speed_t>(baud));
    EXPECT_EQ(settings.c_ispeed, static_cast<speed_t>(baud));
    EXPECT_EQ(settings.c_cflag & (CSIZE | CSTOPB | PARENB), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(KillCom(1), 0);
  }
  close(fd);
}

TEST_F(HostTest, OtherChannelNumbersDoNothing) {
  SetTimeOutFactor(5);  // 50 ms
  for (int channel : {0, 3, -1}) {
    SCOPED_TRACE(channel);
    EXPECT_EQ(InitCom(channel, kPort), 0);
    EXPECT_EQ(WriteOneChar(channel, "x"), 0);
    std::string text;
    EXPECT_EQ(GetOneChar(channel, &text), 1);
    EXPECT_EQ(text, "");
    std::string reply;
    EXPECT_EQ(SendWait(channel, "K\r", "", &reply), -255);
    EXPECT_EQ(reply, "");
    EXPECT_GE(lib_.GetLastDialogTime(), 50);
    EXPECT_EQ(KillCom(channel), 0);
  }
  // Nothing was opened, so channel 1 takes the port, and nothing reached the board.
  EXPECT_EQ(InitCom(1, kPort), 0);
  EXPECT_EQ(board_.Received(), "");
}

TEST_F(HostTest, BytesComeOneByOneAndGoWhole) {
  ASSERT_EQ(InitCom(1, kPort), 0);
  std::string text;
  EXPECT_EQ(GetOneChar(1, &text), 1);
  EXPECT_EQ(text, "");

  board_.Send(std::string("A\0", 2));
  EXPECT_TRUE(Eventually([&] { return GetOneChar(1, &text) == 0; }));
  EXPECT_EQ(text, "A");
  EXPECT_TRUE(Eventually([&] { return GetOneChar(1, &text) == 0; }));
  EXPECT_EQ(text, std::string(1, '\0'));
  EXPECT_EQ(GetOneChar(1, &text), 1);

  board_.Send("v");
  Kvx1String& handle = NewString("old");
  EXPECT_TRUE(Eventually([&] { return lib_.vq_GetOneChar(&handle) == 0; }));
  EXPECT_EQ(Text(handle), "v");

  EXPECT_EQ(WriteOneChar(1, std::string("ab\0c", 4)), 0);  // the whole string, NUL included
  EXPECT_EQ(lib_.vq_WriteOneChar(&NewString("de")), 0);
  EXPECT_TRUE(board_.Receives(std::string("ab\0cde", 6)));
}

struct ExchangeCase {
  const char* name;
  std::string text, expected;
  int factor;
  int result;
  std::string reply;
  std::string board_receives;
};

// Names the case in test names and failure messages.
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class SendWaitTest : public HostTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(SendWaitTest, CollectsTheReplyUntilTheExpectedText) {
  const ExchangeCase& c = GetParam();
  ASSERT_EQ(InitCom(1, kPort), 0);
  SetTimeOutFactor(c.factor);
  // Bytes already waiting: the exchange starts by discarding them. One write arrives whole,
  // so once its first byte is read the rest is waiting too.
  board_.Send("#left over");
  std::string first;
  ASSERT_TRUE(Eventually([&] { return GetOneChar(1, &first) == 0; }));
  std::string reply;
  EXPECT_EQ(SendWait(1, c.text, c.expected, &reply), c.result);
  EXPECT_EQ(reply, c.reply);
  EXPECT_TRUE(board_.Receives(c.board_receives)) << board_.Received();
  EXPECT_GE(lib_.GetLastProcessTime(), lib_.GetLastDialogTime());
  if (c.result == -255) {
    EXPECT_GE(lib_.GetLastDialogTime(), c.factor * 10);
  }
}

const std::string kIdentification = "K\r" + MonitorPeer::Answer("K");

INSTANTIATE_TEST_SUITE_P(
    Monitor, SendWaitTest,
    ::testing::Values(
        ExchangeCase{"Prompt", "K\r", ">", 100, 0, kIdentification, "K\r"},
        ExchangeCase{"TrailingBlanksIgnored", "K\r  ", ">   ", 100, 0, kIdentification, "K\r"},
        ExchangeCase{"TextInsideTheReply", "K\r", "V1", 100, 0, "K\r\r\nKVX1 V1", "K\r"},
        ExchangeCase{"EmptyExpectedTakesTheFirstByte", "K\r", "", 100, 0, "K", "K\r"},
        ExchangeCase{"BlankExpectedIsEmpty", "K\r", "  ", 100, 0, "K", "K\r"},
        ExchangeCase{"NothingAppended", "K", ">", 5, -255, "", "K"},
        // The one real time-out at the default factor: what arrived is returned all the same.
        ExchangeCase{"TimeOutReturnsWhatArrived", "Z\r", "never", 100, -255, "Z\r\r\n?\r\n>",
                     "Z\r"}),
    [](const ::testing::TestParamInfo<ExchangeCase>& exchange) { return exchange.param.name; });

TEST(SendWaitTimeOut, IsTheFactorTimesTenMilliseconds) {
  for (const auto& [factor, ms] :
       std::vector<std::pair<int, std::int64_t>>{{100, 1000}, {500, 5000}, {1, 10}, {0, 0}}) {
    EXPECT_EQ(kvx1com::SendWaitTimeOutMs(factor), ms) << factor;
  }
}

TEST_F(HostTest, VqSendWaitCutsTheReplyTo1023Bytes) {
  const int port = kPort;
  ASSERT_EQ(lib_.vq_InitCom(&port), 0);
  const std::string full = "BIG\r" + MonitorPeer::Answer("BIG");
  ASSERT_GT(full.size(), 1100u);

  char buffer[1100];
  std::memset(buffer, 0x55, sizeof buffer);
  std::strcpy(buffer, ">  ");
  EXPECT_EQ(lib_.vq_SendWait("BIG\r", buffer), 0);
  EXPECT_EQ(std::string(buffer), full.substr(0, 1023));
  for (std::size_t i = 1024; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0x55) << i;

  std::strcpy(buffer, ">");
  EXPECT_EQ(lib_.vq_SendWait("K\r", buffer), 0);
  EXPECT_EQ(std::string(buffer), kIdentification);
}

// The same exchanges with the simulated board, whose monitor echoes each character as it
// arrives and answers after the carriage return.
TEST(SimulatedBoard, AnswersTheMonitorCommandsOfAHost) {
  kovrane::sim::Kvx1Simulator board;
  ASSERT_EQ(board.Start(), 0);
  setenv(PortVariable(kBoardPort).c_str(), board.device_path().c_str(), 1);
  {
    Library lib;
    ASSERT_TRUE(lib.complete()) << dlerror();
    const int port = kBoardPort;
    ASSERT_EQ(lib.vq_InitCom(&port), 0);
    char reply[1024] = ">";
    EXPECT_EQ(lib.vq_SendWait("K\r", reply), 0);
    EXPECT_STREQ(reply, "K\r\n>");
    std::strcpy(reply, ">");
    EXPECT_EQ(lib.vq_SendWait("RV\r", reply), 0);
    EXPECT_EQ(std::string(reply).rfind("RV\r\nV=", 0), 0u) << reply;
    EXPECT_EQ(lib.vq_KillCom(), 0);
  }
  unsetenv(PortVariable(kBoardPort).c_str());
}

TEST_F(HostTest, ConsoleRunsOnlyInTerminalMode) {
  const kovrane::test::TempFolder logs;
  setenv("KVX1COM_LOG_DIR", logs.path().c_str(), 1);

  EXPECT_EQ(lib_.is_console_running(), 0);
  const int channel = 1;
  lib_.show_console(&channel);
  EXPECT_EQ(lib_.is_console_running(), 0);
  lib_.go_terminal();
  EXPECT_EQ(lib_.is_console_running(), 1);
  lib_.stop_terminal();
  EXPECT_EQ(lib_.is_console_running(), 0);

  lib_.console_set_text(&NewString("first"));
  lib_.console_add_text(&NewString(" second"));
  const std::string text = kovrane::test::ReadFileBytes(logs.path() / "kvx1console.log");
  EXPECT_EQ(text.rfind("first second", 0), 0u) << text;

  UnloadLibrary();  // the unload closes the console and ends its thread
  unsetenv("KVX1COM_LOG_DIR");
}

// A host with a window of its own draws the console and feeds it the operator's keys.
struct StatusLines {
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST_F(HostTest, HostViewGetsTheStatusOfTypedCommands) {
  static StatusLines status;
  Kvx1ConsoleView view{};
  view.context = &status;
  view.set_status = [](void* context, const char* text) {
    auto* shown = static_cast<StatusLines*>(context);
    std::lock_guard lock(shown->mutex);
    shown->lines.push_back(text);
  };
  lib_.KVX1COM_SetConsoleView(&view);
  const int channel = 1;
  lib_.show_console(&channel);
  lib_.go_terminal();
  const int no_ctrl = 0;
  for (const int code : {int{'K'}, 13}) lib_.KVX1COM_ConsoleChar(&code, &no_ctrl);
  EXPECT_TRUE(Eventually([] {
    std::lock_guard lock(status.mutex);
    return !status.lines.empty() && status.lines.back() == "Last command  ->  K<cr>";
  }));
  {
    std::lock_guard lock(status.mutex);
    EXPECT_NE(std::find(status.lines.begin(), status.lines.end(), "Buffering -> K"),
              status.lines.end());
  }
  lib_.KVX1COM_SetConsoleView(nullptr);
  UnloadLibrary();
}

// What a host's choosers were asked, and the status lines that followed.
struct HostChoosers {
  std::mutex mutex;
  std::vector<std::string> asked, statuses;
};

TEST_F(HostTest, HostViewChoosersGetWhatTheyAskFor) {
  HostChoosers host;
  Kvx1ConsoleView view{};
  view.context = &host;
  view.set_status = [](void* context, const char* text) {
    auto* shown = static_cast<HostChoosers*>(context);
    std::lock_guard lock(shown->mutex);
    shown->statuses.push_back(text);
  };
  view.choose_file_with = [](void* context, const Kvx1FileChooser* chooser, char* path,
                             int32_t size) -> int32_t {
    auto* shown = static_cast<HostChoosers*>(context);
    std::lock_guard lock(shown->mutex);
    shown->asked.push_back(std::to_string(chooser->save) + "|" + chooser->title + "|" +
                           chooser->filter + "|" + chooser->default_extension + "|" +
                           chooser->default_name + "|" + std::to_string(chooser->must_exist));
    std::snprintf(path, static_cast<std::size_t>(size), "%s",
                  chooser->save ? "/tmp/kvx1-backup.prg" : "/nonexistent/op.hex");
    return 1;
  };
  view.choose_file = [](void*, int32_t, char*, int32_t) -> int32_t {
    ADD_FAILURE() << "the chooser without parameters was called";
    return 0;
  };
  const int32_t record_size = sizeof view;
  lib_.KVX1COM_SetConsoleViewSized(&view, &record_size);
  const int channel = 1;
  lib_.show_console(&channel);
  const int ctrl = 1;
  for (const int32_t code : {kCtrlS, int32_t{12}}) lib_.KVX1COM_ConsoleChar(&code, &ctrl);
  {
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.asked,
              (std::vector<std::string>{
                  "1|Load from controler|SB Program|*.PRG|Text Files|*.TXT|All Files|*.*|PRG|"
                  "Backup.prg|0",
                  "0|Load in controler|KVX1 OP Code|*.HEX|All Files|*.*|HEX||1"}));
    EXPECT_EQ(host.statuses, (std::vector<std::string>{"    QX Generic Terminal Console.",
                                                       "/tmp/kvx1-backup.prg",
                                                       "/nonexistent/op.hex"}));
  }

  // A host built before the record grew hands in its first form and nothing after it: the
  // library reads no further (the heap block ends there) and calls the chooser it has.
  const std::size_t first_form = offsetof(Kvx1ConsoleView, choose_file_with);
  view.choose_file = [](void* context, int32_t save, char* path, int32_t size) -> int32_t {
    auto* shown = static_cast<HostChoosers*>(context);
    std::lock_guard lock(shown->mutex);
    shown->asked.push_back("plain " + std::to_string(save));
    std::snprintf(path, static_cast<std::size_t>(size), "%s", "/tmp/old-host.prg");
    return 1;
  };
  const auto old_record = std::make_unique<unsigned char[]>(first_form);
  std::memcpy(old_record.get(), &view, first_form);
  lib_.KVX1COM_SetConsoleView(reinterpret_cast<const Kvx1ConsoleView*>(old_record.get()));
  lib_.KVX1COM_ConsoleChar(&kCtrlS, &ctrl);
  {
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.asked.back(), "plain 1");
    EXPECT_EQ(host.statuses.back(), "/tmp/old-host.prg");
  }
  lib_.KVX1COM_SetConsoleView(nullptr);
  UnloadLibrary();
}

}  // namespace
