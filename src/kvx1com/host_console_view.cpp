#include "kvx1com/host_console_view.h"

#include <algorithm>
#include <cstdint>

namespace kvx1com {
namespace {

// The host's console view behind the console's own interface.
class HostConsoleView : public ConsoleView {
 public:
  explicit HostConsoleView(const Kvx1ConsoleView& view) : view_(view) {}
  void SetText(const std::string& text) override {
    if (view_.set_text) view_.set_text(view_.context, text.data(), Length(text));
  }
  void AppendText(const std::string& text) override {
    if (view_.add_text) view_.add_text(view_.context, text.data(), Length(text));
  }
  void SetStatus(const std::string& text) override {
    if (view_.set_status) view_.set_status(view_.context, text.c_str());
  }
  void SetCaption(const std::string& text) override {
    if (view_.set_caption) view_.set_caption(view_.context, text.c_str());
  }
  void Beep() override {
    if (view_.beep) view_.beep(view_.context);
  }
  bool ChooseSaveFile(std::string* path) override { return Choose(1, path); }
  bool ChooseOpenFile(std::string* path) override { return Choose(0, path); }
  void ShowMessage(const std::string& text, const std::string& caption) override {
    if (view_.show_message) view_.show_message(view_.context, text.c_str(), caption.c_str());
  }

 private:
  static std::int32_t Length(const std::string& text) {
    return static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  }
  bool Choose(std::int32_t save, std::string* path) {
    if (!view_.choose_file) return false;
    char chosen[4096] = {};
    if (view_.choose_file(view_.context, save, chosen, sizeof chosen) != 1) return false;
    chosen[sizeof chosen - 1] = '\0';
    *path = chosen;
    return !path->empty();
  }

  const Kvx1ConsoleView view_;
};

}  // namespace


std::unique_ptr<ConsoleView> MakeHostConsoleView(const Kvx1ConsoleView& view) {
  return std::make_unique<HostConsoleView>(view);
}

}  // namespace kvx1com
