// The host's handler is one atomic pointer: the library's threads (the console's, the
// streamer's) read it while the host may replace it, and the handler itself is the host's to
// make safe. The default writes to standard error, the only channel every host has.
#include "kvx1com/host.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kvx1com {
namespace {

void DefaultHandler(const char* text, const char* caption, int kind) {
  if (kind == KVX1COM_BEEP) {
    std::fputc('\a', stderr);
  } else if (caption[0] != '\0') {
    std::fprintf(stderr, "%s: %s\n", caption, text);
  } else {
    std::fprintf(stderr, "%s\n", text);
  }
  std::fflush(stderr);
}

constinit std::atomic<Kvx1MessageHandler> g_handler{nullptr};

Kvx1MessageHandler Handler() {
  const Kvx1MessageHandler handler = g_handler.load();
  return handler != nullptr ? handler : DefaultHandler;
}

}  // namespace

void SetMessageHandler(Kvx1MessageHandler handler) { g_handler.store(handler); }

void ShowHostMessage(const std::string& text, const std::string& caption) {
  Handler()(text.c_str(), caption.c_str(), KVX1COM_MESSAGE_BOX);
}

void HostBeep() { Handler()("", "", KVX1COM_BEEP); }

std::string LogPath(const std::string& file_name) {
  const char* folder = std::getenv("KVX1COM_LOG_DIR");
  if (folder == nullptr || folder[0] == '\0') return file_name;
  std::string path = folder;
  if (path.back() != '/') path += '/';
  return path + file_name;
}

}  // namespace kvx1com
