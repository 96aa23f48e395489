// The export table: every function a host can call, as C symbols with default visibility (the
// rest of the library is hidden). Each export reads its arguments through their addresses,
// converts counted strings at the boundary and calls the library's own code; no exception
// crosses it. The library's load and unload run its LIBMAIN entry, as the process attach and
// detach of the platform the interface was made for.
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kvx1com/console.h"
#include "kvx1com/counted_string.h"
#include "kvx1com/host.h"
#include "kvx1com/host_console_view.h"
#include "kvx1com/kvx1com.h"
#include "kvx1com/serial.h"
#include "kvx1com/state.h"
#include "kvx1com/streamer.h"

namespace {

constexpr std::int32_t kReasonDetach = 0;
constexpr std::int32_t kReasonAttach = 1;
constexpr std::int32_t kReasonThreadDetach = 3;

constexpr int kVqChannel = 1;
constexpr std::int32_t kVqBaud = 19200;
// vq_SendWait's reply buffer holds at least this many bytes, NUL included.
constexpr std::size_t kVqReplyBytes = 1024;

std::int32_t Arg(const std::int32_t* value) { return value != nullptr ? *value : 0; }

std::string Text(const Kvx1String* handle) { return kvx1com::CountedStringText(handle); }

// The module's base address, the nearest thing to the instance handle this platform has.
void* ModuleBase() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleBase), &info) == 0) return nullptr;
  return info.dli_fbase;
}

void CloseBothChannels() {
  for (int channel : {1, 2}) kvx1com::CloseChannel(channel);
}

}  // namespace

extern "C" {

Kvx1String SysAllocStringByteLen(const char* bytes, unsigned int length) noexcept {
  return kvx1com::AllocCountedString(bytes, length);
}

void SysFreeString(Kvx1String text) noexcept { kvx1com::FreeCountedString(text); }

unsigned int SysStringByteLen(Kvx1String text) noexcept {
  return static_cast<unsigned int>(kvx1com::CountedStringLength(text));
}

int32_t LIBMAIN(void* instance, const int32_t* reason, void* /*reserved*/) noexcept {
  const std::int32_t why = Arg(reason);
  if (reason == nullptr || why < kReasonDetach || why > kReasonThreadDetach) return 0;
  if (why == kReasonAttach) {
    CloseBothChannels();  // a host calling the entry again finds them closed as after a load
    kvx1com::ResetState(instance);
    kvx1com::HostBeep();
  } else if (why == kReasonDetach) {
    kvx1com::CloseConsole();
    kvx1com::RequestStreamerStop();
    kvx1com::JoinStreamer();  // nothing of the library may run once it is unloaded
    CloseBothChannels();
    kvx1com::HostBeep();
  }
  return 1;
}

void KVX1COM_SetMessageHandler(Kvx1MessageHandler handler) noexcept {
  kvx1com::SetMessageHandler(handler);
}

int32_t InitCom(const int32_t* channel, const int32_t* port, const int32_t* baud) noexcept {
  return kvx1com::OpenChannel(Arg(channel), Arg(port), Arg(baud));
}

int32_t KillCom(const int32_t* channel) noexcept {
  kvx1com::RequestStreamerStop();
  kvx1com::JoinStreamer();  // the streamer no longer uses the port that is closed next
  return kvx1com::CloseChannel(Arg(channel));
}

int32_t GetOneChar(const int32_t* channel, Kvx1String* text) noexcept {
  const int number = Arg(channel);
  if (kvx1com::BytesWaiting(number) == 0) {
    kvx1com::ReplaceCountedString(text, "");
    return 1;
  }
  std::string byte;
  bool got = false;
  const int result = kvx1com::ReadOneByte(number, &byte, &got);
  kvx1com::ReplaceCountedString(text, byte);
  return result;
}

int32_t WriteOneChar(const int32_t* channel, const Kvx1String* text) noexcept {
  return kvx1com::SendText(Arg(channel), Text(text));
}

int32_t SendWait(const int32_t* channel, const Kvx1String* text, Kvx1String* reply) noexcept {
  std::string received;
  const int result = kvx1com::SendWait(Arg(channel), Text(text), Text(reply), &received);
  kvx1com::ReplaceCountedString(reply, received);
  return result;
}

void SetTimeOutFactor(const int32_t* factor) noexcept {
  kvx1com::State().time_out_factor = Arg(factor);
}

int32_t GetTimeOutFactor(void) noexcept { return kvx1com::State().time_out_factor; }

int32_t GetLastProcessTime(void) noexcept { return kvx1com::State().last_process_time_ms; }

int32_t GetLastDialogTime(void) noexcept { return kvx1com::State().last_dialog_time_ms; }

void show_console(const int32_t* channel) noexcept { kvx1com::ShowConsole(Arg(channel)); }

void console_set_text(const Kvx1String* text) noexcept { kvx1com::ConsoleSetText(Text(text)); }

void console_add_text(const Kvx1String* text) noexcept { kvx1com::ConsoleAddText(Text(text)); }

void go_terminal(void) noexcept { kvx1com::GoTerminal(); }

void stop_terminal(void) noexcept { kvx1com::StopTerminal(); }

int32_t is_console_running(void) noexcept { return kvx1com::IsConsoleRunning() ? 1 : 0; }


void KVX1COM_SetConsoleView(const Kvx1ConsoleView* view) noexcept {
  const std::int32_t size = kvx1com::kFirstConsoleViewSize;
  KVX1COM_SetConsoleViewSized(view, &size);
}

void KVX1COM_SetConsoleViewSized(const Kvx1ConsoleView* view, const int32_t* size) noexcept {
  // The previous view stays alive until the console has stopped using it.
  static std::unique_ptr<kvx1com::ConsoleView> installed;
  std::unique_ptr<kvx1com::ConsoleView> next =
      view != nullptr
          ? kvx1com::MakeHostConsoleView(view, static_cast<std::size_t>(std::max(Arg(size), 0)))
          : nullptr;
  kvx1com::SetConsoleView(next.get());
  installed = std::move(next);
}

void KVX1COM_ConsoleKey(const int32_t* key) noexcept {
  switch (Arg(key)) {
    case 1:
      kvx1com::ConsoleKeyDown(kvx1com::ConsoleKey::kF1);
      break;
    case 12:
      kvx1com::ConsoleKeyDown(kvx1com::ConsoleKey::kF12);
      break;
    default:
      break;
  }
}

void KVX1COM_ConsoleChar(const int32_t* code, const int32_t* ctrl) noexcept {
  kvx1com::ConsoleCharacter(Arg(code), Arg(ctrl) != 0);
}

int32_t vq_InitCom(const int32_t* port) noexcept {
  const std::int32_t channel = kVqChannel;
  return InitCom(&channel, port, &kVqBaud);
}

int32_t vq_KillCom(void) noexcept {
  const std::int32_t channel = kVqChannel;
  return KillCom(&channel);
}

int32_t vq_GetOneChar(Kvx1String* text) noexcept {
  const std::int32_t channel = kVqChannel;
  return GetOneChar(&channel, text);
}

int32_t vq_WriteOneChar(const Kvx1String* text) noexcept {
  const std::int32_t channel = kVqChannel;
  return WriteOneChar(&channel, text);
}

int32_t vq_SendWait(const char* text, char* reply) noexcept {
  std::string received;
  const int result = kvx1com::SendWait(kVqChannel, text != nullptr ? text : "",
                                       reply != nullptr ? reply : "", &received);
  if (reply != nullptr) {
    const std::size_t length = std::min(received.size(), kVqReplyBytes - 1);
    std::memcpy(reply, received.data(), length);
    reply[length] = '\0';
  }
  return result;
}

void vq_show_console(void) noexcept { kvx1com::ShowConsole(kVqChannel); }

void vq_Set_Debug_Map(const int32_t* bits) noexcept { kvx1com::State().debug_map = Arg(bits); }

void vq_Set_User_Param(const Kvx1UserParams* params, const int32_t* show) noexcept {
  if (params == nullptr) return;
  kvx1com::LibraryState& state = kvx1com::State();
  state.user_params = kvx1com::LimitUserParams(*params);
  if (Arg(show) != 0) {
    kvx1com::ShowHostMessage(kvx1com::UserParamsListing(state.user_params), "User set");
  }
}

}  // extern "C"

namespace {

void OnUnload() {
  const std::int32_t reason = kReasonDetach;
  LIBMAIN(nullptr, &reason, nullptr);
}

// The platform's loader calls LIBMAIN itself; here the library's load does, and registers the
// unload with the C++ exit chain of this module rather than as a plain destructor function.
// Handlers of that chain run last-registered first, both when the host unloads the library and
// when the process exits with it loaded; registered after the console's state exists, the
// unload thus closes the console before that state is destroyed.
__attribute__((constructor)) void OnLoad() {
  const std::int32_t reason = kReasonAttach;
  LIBMAIN(ModuleBase(), &reason, nullptr);
  kvx1com::ConsoleOpen();  // creates the console's state now
  std::atexit(OnUnload);
}

}  // namespace
