// The fourth-axis correction assistant (dialog 370) and its two small dialogs: the entry of one
// calibration piece's three dimensions (dialog 371) and the dimensions a control piece must have
// (dialog 372). The operator machines four pieces held on the A axis, measures them, enters the
// distances of the setup and activates the correction; the dental correction (corrections.h)
// derives the axis' geometry from what is stored here under "PreferenceKVX3\Correction4emeAxe".
//
// The assistant keeps the twelve dimensions and a completeness flag per piece until "Activate"
// stores them with the four edits and sets "EtatActif"; "Deactivate" (or unticking "Active")
// stores the reset values; leaving stores nothing. The behaviour is here, without a toolkit: the
// window (src/gui) implements FourthAxisView, whose controls are named by their numbers, and
// forwards its clicks and edits.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kovrane::corrections {

namespace fourth_axis {

// Dialog 370.
inline constexpr int kButtonPiece1 = 1767;  // its caption, less trailing "1"s, names the labels
inline constexpr int kButtonPiece2 = 1029;
inline constexpr int kButtonPiece3 = 1030;
inline constexpr int kButtonPiece4 = 1031;
inline constexpr int kLabelPiece1 = 1768;
inline constexpr int kLabelPiece2 = 1769;
inline constexpr int kLabelPiece3 = 1770;
inline constexpr int kLabelPiece4 = 1772;
inline constexpr int kEditBetweenPiecesMm = 1781;      // "XEntrePiece"
inline constexpr int kEditWorkpieceOriginXmm = 1782;   // "XPOPOrigine"
inline constexpr int kEditFirstPieceOriginXmm = 1783;  // "XOriginePiece"
inline constexpr int kEditToolDiameterMm = 1787;       // "DiametreOutilCalibration"
inline constexpr int kCheckActive = 1780;
inline constexpr int kButtonDeactivate = 1784;
inline constexpr int kButtonActivate = 1785;
inline constexpr int kButtonControlPiece = 1786;
inline constexpr int kButtonExit = 1;

inline constexpr std::array<int, 4> kPieceButtons = {kButtonPiece1, kButtonPiece2, kButtonPiece3,
                                                     kButtonPiece4};
inline constexpr std::array<int, 4> kPieceLabels = {kLabelPiece1, kLabelPiece2, kLabelPiece3,
                                                    kLabelPiece4};

// Dialog 371: "Measure X :", "Measure A :", "Measure B :".
inline constexpr int kEditMeasureX = 1762;
inline constexpr int kEditMeasureA = 1763;
inline constexpr int kEditMeasureB = 1381;

// Dialog 372.
inline constexpr int kLabelControlD = 1797;
inline constexpr int kLabelControlY = 1796;
inline constexpr int kLabelControlZ = 1793;

// What the setup's distances fall back to when nothing (or 0) is stored.
inline constexpr double kDefaultBetweenPiecesMm = 205;
inline constexpr double kDefaultFirstPieceOriginXmm = 30;
// What dialog 371 offers for a piece not measured yet.
inline constexpr double kFreshMeasureXmm = 16;

// One of the sixteen values "Activate" stores: an edit's, or one measure of one piece.
struct StoredValue;

}  // namespace fourth_axis

// The edits' filter: the longest prefix made of digits with at most one "." or ",", and a "-"
// only as its first character (`allow_sign`); a prefix whose value is negative becomes "0".
std::string FilterCalibrationEdit(std::string_view text, bool allow_sign);
// A value as the settings and the edits keep it: up to six significant digits, no trailing zeros
// (a stream's default formatting, always with "."); from a million on, the whole number.
std::string FormatCalibrationValue(double value);

// The three measures of one calibration piece (mm): the settings' DimA, DimB and DimC.
struct PieceMeasures {
  double x = 0, a = 0, b = 0;
  bool complete() const { return x != 0 && a != 0 && b != 0; }
};

// Dialog 371's texts: its caption with the piece number, and an edit's text for a measure (blank
// for 0).
std::string PieceEntryCaption(std::string_view caption, int piece);
std::string PieceEntryText(double value_mm);
// Dialog 371's OK: the three edits read; false (the dialog ends as cancelled) when any is 0.
bool ReadPieceEntry(const std::string& x, const std::string& a, const std::string& b,
                    PieceMeasures* measures);

// Dialog 372's three texts, from the calibration tool's stored diameter.
struct ControlPieceTexts {
  std::string d, y, z;
};
ControlPieceTexts ControlPiece();

// The window's side. Texts are UTF-8.
class FourthAxisView {
 public:
  virtual ~FourthAxisView() = default;
  virtual std::string Text(int id) const = 0;  // an edit, or a button's caption
  virtual void SetText(int id, const std::string& text) = 0;  // an edit or a label
  virtual void SetEnabled(int id, bool enabled) = 0;
  virtual void SetChecked(int id, bool checked) = 0;
  virtual void SetCaretAtEnd(int id) = 0;
  // Runs dialog 371 for piece 1 to 4 modally from *measures; true on OK with *measures read.
  virtual bool EnterPiece(int piece, PieceMeasures* measures) = 0;
  // Runs dialog 372 modally.
  virtual void ShowControlPiece(const ControlPieceTexts& texts) = 0;
};

class CDlgAssistantCorrectionDefaut4emeAxe {
 public:
  explicit CDlgAssistantCorrectionDefaut4emeAxe(FourthAxisView& view) : view_(view) {}

  // Reads every value, fills the controls, and writes "EtatActif" 0 unless it was 1 with four
  // complete pieces.
  void Open();
  // A button of the dialog. Returns 0, or the store's error for Activate and Deactivate (shown to
  // the operator; Activate then leaves "EtatActif" as it was).
  int OnButton(int id);
  // The operator ticked or unticked "Active": unticking deactivates.
  int OnActiveClicked(bool checked);
  // The text of edit 1781, 1782, 1783 or 1787 changed.
  void OnEditChanged(int id);

  // Sets one stored value by its name (XEntrePiece, XPOPOrigine, XOriginePiece,
  // DiametreOutilCalibration, DimAPiece1 to DimCPiece4; any case) from `text` as its edit takes
  // it (the pieces' measures without a sign), stores that value alone and writes "EtatActif" 0:
  // only Activate vouches for a set of values. *stored (optional) receives the text stored.
  // Returns 0, err::kBadParameter for an unknown name, or the store's error (shown to the
  // operator).
  int SetStoredValue(std::string_view name, std::string_view text, std::string* stored = nullptr);
  // "Activate"'s enabling rule: the three distances non-zero and the four pieces complete.
  bool CanActivate() const;

  // A piece is complete when its three measures are non-zero.
  const std::array<PieceMeasures, 4>& pieces() const { return pieces_; }

 private:
  void EnterPiece(int index);
  void ShowLabel(int index);
  void UpdateActivate();
  int Activate();
  int Deactivate();
  int WriteValues();
  // The value as it is kept now, and its write.
  double Value(const fourth_axis::StoredValue& value) const;
  int WriteValue(const fourth_axis::StoredValue& value) const;
  bool AllComplete() const;
  double EditValue(int id) const;

  FourthAxisView& view_;
  std::array<PieceMeasures, 4> pieces_{};
};

}  // namespace kovrane::corrections
