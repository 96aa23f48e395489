// The fourth-axis assistant's behaviour. Numbers go through the calibration reader of the
// settings (a "-" anywhere makes them negative) both ways: from the store and from the edits.
#include "corrections/fourth_axis_assistant.h"

#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

#include "config/registry_file.h"
#include "config/settings.h"
#include "shell/error_codes.h"
#include "shell/error_text.h"
#include "shell/format.h"

namespace kovrane::corrections {

namespace fourth_axis {

// Says where one stored value lives while the dialog is open. A non-zero edit means the control's
// text is the value and measure stays null. Otherwise piece and measure pick a member of the
// assistant's pieces, so an entry with edit 0 must have both filled in.
struct StoredValue {
  const config::Setting* setting;
  int piece;  // 1 to 4 for a piece's measure (the setting's index), 0 for an edit's value
  int edit;
  double PieceMeasures::*measure;
};

}  // namespace fourth_axis

namespace {

using namespace fourth_axis;
namespace settings = config::settings;

// The distances between the pieces and of the first piece when nothing useful is stored, the
// stored workpiece origin for the setup's origin.
double StoredOr(const config::Setting& setting, double fallback) {
  // A stored 0 counts as nothing stored: 0 under "XEntrePiece" shows as 205.
  const double value = config::ParseCalibrationText(config::ReadText(setting));
  return value != 0 ? value : fallback;
}

// Is 0 when this setting holds nothing either. The origin edit then shows 0, and CanActivate
// refuses until the operator enters a distance.
double WorkpieceOriginXmm() { return config::ReadReal(settings::kOriginePieceAxe, 0); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// In the order "Activate" writes them: the four edits, then the pieces' measures piece by piece.
constexpr std::array<StoredValue, 16> kStoredValues = [] {
  // The braces fill only the first four entries; the other twelve start empty and are completed by
  // the loop.
  std::array<StoredValue, 16> values{{{&settings::kXEntrePiece, 0, kEditBetweenPiecesMm, nullptr},
                                      {&settings::kXPOPOrigine, 0, kEditWorkpieceOriginXmm, nullptr},
                                      {&settings::kXOriginePiece, 0, kEditFirstPieceOriginXmm, nullptr},
                                      {&settings::kDiametreOutilCalibration, 0, kEditToolDiameterMm,
                                       nullptr}}};
  for (int piece = 1; piece <= 4; ++piece) {
    // Piece 1 takes entries 4 to 6 and piece 4 takes 13 to 15, which exactly fills the array.
    const std::size_t first = 4 + 3 * static_cast<std::size_t>(piece - 1);
    // The setting letters and the member names are shifted: DimA holds x, DimB holds a and DimC
    // holds b. Open reads them in the same order, so the two places must change together.
    values[first] = {&settings::kDimAPiece, piece, 0, &PieceMeasures::x};
    values[first + 1] = {&settings::kDimBPiece, piece, 0, &PieceMeasures::a};
    values[first + 2] = {&settings::kDimCPiece, piece, 0, &PieceMeasures::b};
  }
  return values;
}();

// The result points into the constant table, so it stays valid for the whole run; null means that
// no entry has this name.
const StoredValue* FindStoredValue(std::string_view name) {
  for (const StoredValue& value : kStoredValues) {
    if (config::EqualNames(config::ValueName(*value.setting, value.piece), name)) return &value;
  }
  return nullptr;
}

}  // namespace

std::string FilterCalibrationEdit(std::string_view text, bool allow_sign) {
  bool separator_seen = false;
  std::size_t kept = 0;
  for (; kept < text.size(); ++kept) {
    const char c = text[kept];
    if (IsDigit(c)) continue;
    // A second separator ends the text: "12,5.3" is cut to "12,5".
    if ((c == '.' || c == ',') && !separator_seen) {
      separator_seen = true;
      continue;
    }
    if (c == '-' && allow_sign && kept == 0) continue;
    break;
  }
  const std::string_view prefix = text.substr(0, kept);
  // With the sign allowed, "-5" gets through the loop whole, reads as -5 and comes back as "0".
  if (config::ParseCalibrationText(prefix) < 0) return "0";
  return std::string(prefix);
}

std::string FormatCalibrationValue(double value) {
  std::ostringstream out;
  // A new stream takes the program's global locale, which could write 1234 as "1,234"; the filter
  // would accept that comma as a decimal separator. The classic locale neither groups digits nor
  // changes the point.
  out.imbue(std::locale::classic());
  // From a million on the stream's form has an exponent, which the reader of these values
  // would take for other digits: such a value is written whole instead.
  if (std::fabs(value) >= 1e6) out << std::fixed << std::setprecision(0);
  out << value;
  return out.str();
}

std::string PieceEntryCaption(std::string_view caption, int piece) {
  return shell::FormatText("%s %i", {caption, piece});
}

std::string PieceEntryText(double value_mm) {
  return value_mm != 0 ? shell::FormatText("%4.3f", {value_mm}) : std::string();
}

bool ReadPieceEntry(const std::string& x, const std::string& a, const std::string& b,
                    PieceMeasures* measures) {
  const PieceMeasures read{config::ParseCalibrationText(x), config::ParseCalibrationText(a),
                           config::ParseCalibrationText(b)};
  // The values are read into a local first, so an incomplete entry leaves *measures as the caller
  // had it.
  if (!read.complete()) return false;
  *measures = read;
  return true;
}

ControlPieceTexts ControlPiece() {
  // The control piece is 9 mm by 11 mm less the tool's diameter, and 8 mm high.
  const double diameter_mm =
      config::ParseDecimalText(config::ReadText(settings::kDiametreOutilCalibration));
  // With a 3 mm tool the texts give D 6.000, Y 8.000 and Z 8.000.
  return {shell::FormatText("D : %4.3f", {9 - diameter_mm}),
          shell::FormatText("Y : %4.3f", {11 - diameter_mm}),
          shell::FormatText("Z : %4.3f", {8.0})};
}

void CDlgAssistantCorrectionDefaut4emeAxe::Open() {
  for (int index = 0; index < 4; ++index) {
    const int piece = index + 1;
    // The pieces are loaded before the active state is worked out below, because AllComplete looks
    // at pieces_ and not at the settings.
    pieces_[index] = {config::ParseCalibrationText(config::ReadText(settings::kDimAPiece, piece)),
                      config::ParseCalibrationText(config::ReadText(settings::kDimBPiece, piece)),
                      config::ParseCalibrationText(config::ReadText(settings::kDimCPiece, piece))};
    ShowLabel(index);
  }
  view_.SetText(kEditToolDiameterMm,
                FormatCalibrationValue(config::ParseCalibrationText(
                    config::ReadText(settings::kDiametreOutilCalibration))));
  view_.SetText(kEditBetweenPiecesMm,
                FormatCalibrationValue(StoredOr(settings::kXEntrePiece, kDefaultBetweenPiecesMm)));
  view_.SetText(kEditFirstPieceOriginXmm, FormatCalibrationValue(StoredOr(
                                              settings::kXOriginePiece,
                                              kDefaultFirstPieceOriginXmm)));
  view_.SetText(kEditWorkpieceOriginXmm,
                FormatCalibrationValue(StoredOr(settings::kXPOPOrigine, WorkpieceOriginXmm())));

  // Both conditions are needed: a stored 1 over a piece with a zero measure is treated as
  // inactive.
  const bool active = config::ReadInt(settings::kEtatActif) == 1 && AllComplete();
  view_.SetChecked(kCheckActive, active);
  view_.SetEnabled(kCheckActive, active);
  // This first state follows the active flag; later edits and piece entries recompute it through
  // UpdateActivate.
  view_.SetEnabled(kButtonActivate, active);
  // Clears a stored state that the pieces do not support, so that readers of the settings see the
  // same state as the dialog.
  if (!active) config::WriteInt(settings::kEtatActif, 0);
}

int CDlgAssistantCorrectionDefaut4emeAxe::OnButton(int id) {
  for (int index = 0; index < 4; ++index) {
    // The button numbers are not consecutive (1767, then 1029 to 1031), so the piece index comes
    // from its place in the table.
    if (id == kPieceButtons[index]) {
      EnterPiece(index);
      return 0;
    }
  }
  switch (id) {
    case kButtonActivate:
      return Activate();
    case kButtonDeactivate:
      return Deactivate();
    case kButtonControlPiece:
      view_.ShowControlPiece(ControlPiece());
      return 0;
    default:
      return 0;  // Exit: nothing is stored
  }
}

int CDlgAssistantCorrectionDefaut4emeAxe::OnActiveClicked(bool checked) {
  // Ticking stores nothing, since only Activate may set the state.
  return checked ? 0 : Deactivate();
}

void CDlgAssistantCorrectionDefaut4emeAxe::OnEditChanged(int id) {
  const std::string text = view_.Text(id);
  const std::string kept = FilterCalibrationEdit(text, /*allow_sign=*/true);
  // Filtering an already filtered text changes nothing, so a view that reports this SetText as
  // another change causes no endless loop. Text that is already valid keeps its caret where it
  // was.
  if (kept != text) {
    view_.SetText(id, kept);
    view_.SetCaretAtEnd(id);
  }
  // The tool diameter is not among the values CanActivate tests.
  if (id != kEditToolDiameterMm) UpdateActivate();
}

int CDlgAssistantCorrectionDefaut4emeAxe::SetStoredValue(std::string_view name,
                                                         std::string_view text,
                                                         std::string* stored) {
  const StoredValue* value = FindStoredValue(name);
  if (!value) return err::kBadParameter;
  if (value->edit != 0) {
    // The text goes through the control and the same filter as typing, so the value written below
    // is read back from the edit after filtering.
    view_.SetText(value->edit, std::string(text));
    OnEditChanged(value->edit);
  } else {
    const int index = value->piece - 1;
    // Without the sign, a leading "-" ends the accepted text at once.
    pieces_[index].*value->measure =
        config::ParseCalibrationText(FilterCalibrationEdit(text, /*allow_sign=*/false));
    ShowLabel(index);
    UpdateActivate();
  }
  // The state first: should the value's write fail, the correction is off rather than on over
  // values nobody checked.
  int error = config::WriteInt(settings::kEtatActif, 0);
  view_.SetChecked(kCheckActive, false);
  view_.SetEnabled(kCheckActive, false);
  // Skipped when the state could not be written. The new value then stays in the dialog, but its
  // setting is untouched.
  if (error == 0) error = WriteValue(*value);
  if (error != 0) {
    shell::TexteErreur(error, true);
    return error;
  }
  // Formatted the same way as WriteValue does, so the caller gets the text that went into the
  // settings; after an error *stored is left alone.
  if (stored) *stored = FormatCalibrationValue(Value(*value));
  return 0;
}

void CDlgAssistantCorrectionDefaut4emeAxe::EnterPiece(int index) {
  // The dialog works on a copy, so cancelling keeps the previous measures. Accepted ones stay in
  // memory until Activate stores them.
  PieceMeasures measures = pieces_[index];
  if (!measures.complete()) measures = {kFreshMeasureXmm, 0, 0};
  // Completeness is checked again even after OK, so a piece entered here cannot replace a good one
  // with zeros.
  if (!view_.EnterPiece(index + 1, &measures) || !measures.complete()) return;
  pieces_[index] = measures;
  ShowLabel(index);
  UpdateActivate();
}

// With a caption of "Piece 1" the name is "Piece ", and index 2 gives a label starting "Piece 3:
// X=". The index counts from 0, the shown number from 1.
void CDlgAssistantCorrectionDefaut4emeAxe::ShowLabel(int index) {
  // The first piece button's caption names the pieces in the operator's language.
  std::string name = view_.Text(kButtonPiece1);
  while (!name.empty() && name.back() == '1') name.pop_back();
  const PieceMeasures& piece = pieces_[index];
  view_.SetText(kPieceLabels[index], shell::FormatText("%s%i: X=%4.3f A=%4.3f B=%4.3f",
                                                       {name, index + 1, piece.x, piece.a,
                                                        piece.b}));
}

bool CDlgAssistantCorrectionDefaut4emeAxe::AllComplete() const {
  for (const PieceMeasures& piece : pieces_) {
    if (!piece.complete()) return false;
  }
  return true;
}

double CDlgAssistantCorrectionDefaut4emeAxe::EditValue(int id) const {
  // Edits have no copy in this class: the control's text is the value, parsed anew at each use.
  return config::ParseCalibrationText(view_.Text(id));
}

bool CDlgAssistantCorrectionDefaut4emeAxe::CanActivate() const {
  return EditValue(kEditFirstPieceOriginXmm) != 0 && EditValue(kEditWorkpieceOriginXmm) != 0 &&
         EditValue(kEditBetweenPiecesMm) != 0 && AllComplete();
}

void CDlgAssistantCorrectionDefaut4emeAxe::UpdateActivate() {
  view_.SetEnabled(kButtonActivate, CanActivate());
}

double CDlgAssistantCorrectionDefaut4emeAxe::Value(const StoredValue& value) const {
  return value.edit != 0 ? EditValue(value.edit) : pieces_[value.piece - 1].*value.measure;
}

int CDlgAssistantCorrectionDefaut4emeAxe::WriteValue(const StoredValue& value) const {
  // For an edit's value the piece is 0, which is passed on as the setting's index.
  return config::WriteText(*value.setting, FormatCalibrationValue(Value(value)), value.piece);
}

// Stops at the first failed write.
int CDlgAssistantCorrectionDefaut4emeAxe::WriteValues() {
  for (const StoredValue& value : kStoredValues) {
    // Values written before the failure stay stored; nothing is rolled back.
    if (const int error = WriteValue(value)) return error;
  }
  return 0;
}

int CDlgAssistantCorrectionDefaut4emeAxe::Activate() {
  // "EtatActif" is set only over a complete set of stored values.
  int error = WriteValues();
  // Written last, so a failed value leaves the state and the check box as they were.
  if (error == 0) error = config::WriteInt(settings::kEtatActif, 1);
  if (error != 0) {
    shell::TexteErreur(error, true);
    return error;
  }
  view_.SetChecked(kCheckActive, true);
  view_.SetEnabled(kCheckActive, true);
  return 0;
}

int CDlgAssistantCorrectionDefaut4emeAxe::Deactivate() {
  // The pieces and edits are reset before WriteValues, which takes its values from them. The tool
  // diameter is not reset and is stored as it stands in its edit.
  pieces_ = {};
  view_.SetText(kEditBetweenPiecesMm, FormatCalibrationValue(kDefaultBetweenPiecesMm));
  view_.SetText(kEditFirstPieceOriginXmm, FormatCalibrationValue(kDefaultFirstPieceOriginXmm));
  view_.SetText(kEditWorkpieceOriginXmm, FormatCalibrationValue(WorkpieceOriginXmm()));
  // The correction is off whatever the writes of the values do.
  const int values_error = WriteValues();
  // Runs even if a value failed to write, unlike in Activate.
  const int state_error = config::WriteInt(settings::kEtatActif, 0);
  view_.SetEnabled(kCheckActive, false);
  view_.SetChecked(kCheckActive, false);
  for (int index = 0; index < 4; ++index) ShowLabel(index);
  // The cleared pieces are incomplete, so this disables "Activate" until all four are entered
  // again.
  UpdateActivate();
  // When both writes fail, the state's error is the one shown and returned.
  const int error = state_error != 0 ? state_error : values_error;
  if (error != 0) shell::TexteErreur(error, true);
  return error;
}

}  // namespace kovrane::corrections
