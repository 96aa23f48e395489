/*
 * Lets a host's C record of function pointers serve as the console's view. MakeHostConsoleView
 * copies the part of the record that the given size covers, and the resulting object forwards each
 * call to the matching pointer along with the host's context. A null pointer makes the call do
 * nothing, or makes a file choice fail.
 */
#include "kvx1com/host_console_view.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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
  bool ChooseFile(const FileChoice& choice, std::string* path) override {
    // Zeroed so that a host that reports success without writing a path yields an empty one, which
    // counts as no choice.
    char chosen[4096] = {};
    std::int32_t result = 0;
    // The fuller chooser wins when present; the older one learns only whether the file is to be
    // saved. `chooser` lives only for the duration of the call.
    if (view_.choose_file_with) {
      const Kvx1FileChooser chooser = {choice.save ? 1 : 0, choice.title,
                                       choice.filter,       choice.default_extension,
                                       choice.default_name, choice.must_exist ? 1 : 0};
      result = view_.choose_file_with(view_.context, &chooser, chosen, sizeof chosen);
    } else if (view_.choose_file) {
      result = view_.choose_file(view_.context, choice.save ? 1 : 0, chosen, sizeof chosen);
    }
    if (result != 1) return false;
    // Ends the path even if the host filled all 4096 bytes, leaving at most 4095 characters.
    chosen[sizeof chosen - 1] = '\0';
    *path = chosen;
    return !path->empty();
  }
  void ShowMessage(const std::string& text, const std::string& caption) override {
    if (view_.show_message) view_.show_message(view_.context, text.c_str(), caption.c_str());
  }

 private:
  static std::int32_t Length(const std::string& text) {
    // The host's count is 32 bits wide, so a longer text is cut to INT32_MAX bytes instead of
    // turning negative.
    return static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  }

  // A copy, so the host's record may go away after installation, but its context and functions
  // must stay usable.
  const Kvx1ConsoleView view_;
};

}  // namespace

std::unique_ptr<ConsoleView> MakeHostConsoleView(const Kvx1ConsoleView* view, std::size_t size) {
  // Every field is a pointer: one that `size` cuts is left null rather than half copied.
  Kvx1ConsoleView record{};
  // The division rounds down to whole pointers: with 8-byte pointers, a size of 20 copies 16
  // bytes. A size beyond the known record is capped.
  std::memcpy(&record, view, std::min(size / sizeof(void*) * sizeof(void*), sizeof record));
  return std::make_unique<HostConsoleView>(record);
}

}  // namespace kvx1com
