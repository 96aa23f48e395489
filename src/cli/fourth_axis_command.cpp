// `kovrane-cli fourth-axis ...`: the fourth-axis assistant without its window. Each action opens
// the assistant over a console view as the window would be opened, then shows its values, sets
// one of them, or presses Activate or Deactivate: the assistant filters, checks and stores.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "config/settings.h"
#include "corrections/fourth_axis_assistant.h"
#include "shell/error_codes.h"

namespace kovrane::cli {
namespace {

namespace axis = corrections::fourth_axis;
using corrections::CDlgAssistantCorrectionDefaut4emeAxe;

// The window's controls as texts and states; the two small dialogs are never asked for.
class ConsoleView : public corrections::FourthAxisView {
 public:
  // Text() gives an empty string for an id that was never set, so this caption is seeded before
  // the assistant is built on the view.
  ConsoleView() { texts_[axis::kButtonPiece1] = "Piece 1"; }
  std::string Text(int id) const override {
    const auto found = texts_.find(id);
    return found != texts_.end() ? found->second : std::string();
  }
  void SetText(int id, const std::string& text) override { texts_[id] = text; }
  // Enabled and checked states are dropped, not stored, so Show has to ask the dialog itself
  // whether Activate is enabled.
  void SetEnabled(int, bool) override {}
  void SetChecked(int, bool) override {}
  void SetCaretAtEnd(int) override {}
  bool EnterPiece(int, corrections::PieceMeasures*) override { return false; }
  void ShowControlPiece(const corrections::ControlPieceTexts&) override {}

 private:
  // The assistant writes its fields here through SetText, and Show reads them back by the same
  // control ids.
  std::map<int, std::string> texts_;
};

// Needs an opened dialog: the distances and piece labels are printed as the texts held by the
// view, while completeness comes from the dialog and EtatActif straight from the settings.
int Show(const ConsoleView& view, const CDlgAssistantCorrectionDefaut4emeAxe& dialog) {
  // Pairs each setting with the edit control that shows it, so the printed name is the one "set"
  // accepts.
  const struct {
    const config::Setting* setting;
    int edit;
  } edits[] = {{&config::settings::kXEntrePiece, axis::kEditBetweenPiecesMm},
               {&config::settings::kXPOPOrigine, axis::kEditWorkpieceOriginXmm},
               {&config::settings::kXOriginePiece, axis::kEditFirstPieceOriginXmm},
               {&config::settings::kDiametreOutilCalibration, axis::kEditToolDiameterMm}};
  for (const auto& edit : edits) {
    // The name is printed by its length, so it need not end in a zero byte; the cast is there
    // because the precision of %.*s must be an int.
    std::printf("%.*s = %s\n", static_cast<int>(edit.setting->name.size()),
                edit.setting->name.data(), view.Text(edit.edit).c_str());
  }
  for (int index = 0; index < 4; ++index) {
    std::printf("%s, %s\n", view.Text(axis::kPieceLabels[index]).c_str(),
                dialog.pieces()[index].complete() ? "complete" : "incomplete");
  }
  std::printf("Activate: %s\n", dialog.CanActivate() ? "enabled" : "disabled");
  std::printf("EtatActif = %d\n", config::ReadInt(config::settings::kEtatActif));
  return kExitOk;
}

}  // namespace

// A const at namespace scope is private to its source file by default; the extern declaration in
// cli.h is what lets other files link to this text.
const char kFourthAxisDetails[] =
    "  show                the four distances, each piece's measures (X, A, B) and whether it is\n"
    "                      complete, whether Activate is enabled, and EtatActif\n"
    "  set NAME VALUE      store one value as the assistant's fields take it (for the distances\n"
    "                      a \"-\" only first, a negative value becomes 0; the measures take no\n"
    "                      sign) and switch the correction off until the next activate. NAME:\n"
    "                      XEntrePiece, XPOPOrigine, XOriginePiece, DiametreOutilCalibration,\n"
    "                      DimAPieceN, DimBPieceN, DimCPieceN (piece N's X, A and B, N 1 to 4)\n"
    "  activate            store the values and switch the correction on; refused unless the\n"
    "                      three distances are not 0 and the four pieces have their three measures\n"
    "  deactivate          switch the correction off, clear the pieces and put the distances back\n"
    "                      to their defaults\n";

// The words are checked in full before the assistant is opened, so a wrong command line ends with
// the usage text and touches no value.
int RunFourthAxisCommand(Arguments& arguments) {
  const Command& command = *FindCommand("fourth-axis");
  std::vector<std::string> words;
  // No option is taken first, so any leftover --option is refused here. A negative value still
  // gets through: "set XEntrePiece -5" gives three words, and -5 is handed on to the assistant.
  if (!arguments.Positionals(&words)) return UsageError(command, arguments.error());
  // Must come before words[0] is read.
  if (words.empty()) return UsageError(command, "what to do is missing");
  const std::string& action = words[0];
  // The count includes the action itself: 3 for "set NAME VALUE", 1 for the others.
  const std::size_t expected = action == "set" ? 3 : 1;
  // Tested before the count, so that "foo 1 2" is reported as an unknown action and not as one
  // that takes no argument.
  if (action != "show" && action != "set" && action != "activate" && action != "deactivate") {
    return UsageError(command, "unknown action " + action);
  }
  if (words.size() != expected) {
    return UsageError(command, action == "set" ? "set needs NAME VALUE"
                                               : action + " takes no argument");
  }

  // Declared before the dialog that is built on it, so it is destroyed after the dialog.
  ConsoleView view;
  CDlgAssistantCorrectionDefaut4emeAxe dialog(view);
  dialog.Open();
  if (action == "show") return Show(view, dialog);
  if (action == "set") {
    std::string stored;
    // A name the assistant does not know is a usage error (exit 2), any other failure exits with
    // 1. On success the text handed back in stored is printed, which can differ from the one
    // typed: a distance given as -5 is kept as 0.
    const int error = dialog.SetStoredValue(words[1], words[2], &stored);
    if (error == err::kBadParameter) {
      return UsageError(command, "no fourth-axis value " + words[1] + " (see --help)");
    }
    if (error != 0) return kExitFailed;
    std::printf("%s = %s\n", words[1].c_str(), stored.c_str());
    return kExitOk;
  }
  // Only activate has this condition; deactivate goes through even with incomplete pieces, since
  // it clears them anyway.
  if (action == "activate" && !dialog.CanActivate()) {
    std::fprintf(stderr,
                 "kovrane-cli: cannot activate: XEntrePiece, XPOPOrigine and XOriginePiece must "
                 "not be 0 and every piece needs its three measures (see fourth-axis show)\n");
    return kExitFailed;
  }
  // Show and set have returned by now, so whatever is not activate is deactivate. A new action has
  // to be handled above this line or it would press Deactivate.
  const int error = dialog.OnButton(action == "activate" ? axis::kButtonActivate
                                                         : axis::kButtonDeactivate);
  return error == 0 ? kExitOk : kExitFailed;
}

}  // namespace kovrane::cli
