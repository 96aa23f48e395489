// The machining-mode dialog (dialog 329): the options of a machining run that the run loop and the
// repetition count read from "PreferenceKVX3\ModeUsinage": start and stop with the machine's
// buttons, parking between runs, workpiece clamping inputs and outputs, ignoring tool changes,
// repetition and duplication of the job.
//
// The dialog keeps no state of its own: Open() reads every value from the settings store, Ok()
// writes every value back (disabled controls too, with whatever they hold), Cancel() writes
// nothing. The behaviour is here; the window (src/gui) implements MachiningModeView, whose
// controls are named by their numbers, and forwards its clicks and edits.
#pragma once

#include <string>

namespace kovrane::operation {

// The numbers of dialog 329's controls.
namespace machining_mode {

// Check boxes.
inline constexpr int kIgnoreToolChange = 1374;  // "Ignore tool change"
inline constexpr int kClampUnclamp = 1376;      // "Clamp unclamp"
inline constexpr int kInputClamp = 1369;        // row "Clamp", group "Inputs"
inline constexpr int kInputUnclamp = 1370;      // row "Unclamp", group "Inputs"
inline constexpr int kOutputClamp = 1464;       // row "Clamp", group "Outputs"
inline constexpr int kOutputUnclamp = 1465;     // row "Unclamp", group "Outputs"
inline constexpr int kDuplicate = 1366;         // "Duplicate machining (Offset)"
inline constexpr int kDuplicateInX = 1371;      // "In X"
inline constexpr int kDuplicateInY = 1373;      // "In Y"
inline constexpr int kRepeat = 1375;            // "Repeat machining"
inline constexpr int kStartStop = 1364;         // "Start" and "Stop" with the machine's buttons
inline constexpr int kParking = 1377;           // "Parking between each machining"

// Edits. The clamping numbers are unsigned, the counts signed, the translations free text.
inline constexpr int kInputClampNumber = 1367;
inline constexpr int kInputUnclampNumber = 1368;
inline constexpr int kOutputClampNumber = 1461;
inline constexpr int kOutputUnclampNumber = 1372;
inline constexpr int kDuplicationsInX = 1556;
inline constexpr int kTranslationInXmm = 1557;
inline constexpr int kDuplicationsInY = 1382;
inline constexpr int kTranslationInYmm = 1381;
inline constexpr int kRecurrences = 1558;

// The longest translation text the edits keep, in characters.
inline constexpr int kTranslationMaxChars = 11;

// What Ok returns when an edit holds a number its value cannot hold: the operator was told,
// nothing was written, and the dialog stays open for the correction.
inline constexpr int kNumberOutOfRange = -1;

}  // namespace machining_mode

// The window's side. Texts are UTF-8.
class MachiningModeView {
 public:
  virtual ~MachiningModeView() = default;
  virtual bool Checked(int id) const = 0;  // a check box
  virtual void SetChecked(int id, bool checked) = 0;
  virtual std::string Text(int id) const = 0;  // an edit
  virtual void SetText(int id, const std::string& text) = 0;
  virtual void SetEnabled(int id, bool enabled) = 0;  // a check box or an edit
  virtual void SetCaretAtEnd(int id) = 0;             // an edit
  virtual void SelectForCorrection(int id) = 0;       // an edit: focused, its text selected
};

class MachiningModeDialog {
 public:
  explicit MachiningModeDialog(MachiningModeView& view) : view_(view) {}

  // Ticks, fills and enables the controls from the store.
  void Open();
  // A click on check box `id`: the controls that depend on it follow its new state.
  void OnCheckBoxClicked(int id);
  // The text of translation edit `id` changed: it keeps at most kTranslationMaxChars digits
  // with one "." or ",", cut at the first other character (a minus sign, a second separator);
  // a cut text is written back with the caret at its end.
  void OnTranslationChanged(int id);
  // Writes every value. Returns 0 or the store's first error; the values after a failed one are
  // written all the same. A number too large for its value (a count beyond a signed 32-bit
  // integer, a clamping number beyond an unsigned one) is refused before anything is written:
  // string 663 tells the range, the edit is selected, and Ok returns kNumberOutOfRange. Any other
  // text that is not a number is still written as 0.
  int Ok();
  // Leaves the store as it is.
  void Cancel() {}

 private:
  void ApplyEnablingRule();
  bool NumbersFit();

  MachiningModeView& view_;
};

}  // namespace kovrane::operation
