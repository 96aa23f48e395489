// The dental and straightness corrections. The straightness tables are built once per pass from
// the three measurement files; a file that cannot be opened turns the straightness correction
// off, but a file that opens and holds something other than numbers is refused whole, so that
// a typing error in a measurement never leaves a table cut short at that point.
#include "corrections/corrections.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <tuple>

#include "config/settings.h"
#include "shell/error_codes.h"
#include "shell/format.h"
#include "shell/message_box.h"

namespace kovrane::corrections {
namespace {

namespace settings = config::settings;

constexpr double kMetresPerMm = 0.001;
// The calibration pieces' nominal dimensions B and C, and the tool they are nominal for.
constexpr double kNominalPieceDimension = 0.008;  // m
constexpr double kNominalToolDiameterMm = 3;
constexpr double kHalfMmInMetres = 0.0005;  // a diameter difference in mm gives this radius
// Dimensions C of pieces 3 and 4 are measured 0.06 m apart along the A axis.
constexpr double kInverseRxBase = 16.666666666666668;
constexpr double kDegreesPerRadian = 57.29577791868204;
constexpr double kRadiansPerDegree = 0.017453293005625408;

constexpr const char* kDebugFormat =
    "Point a corriger: X:%f Y:%f Z:%f A:%f \n Point apres correction: X:%f Y:%f Z:%f A:%f \n "
    "distance: Origine a la piece de gauche:%f entre pieces:%f \n parametres correction: "
    "TanAngleXY:%f TanAngleXZ:%f DefautRx:%f CentreRotXY:%f CentreRotXZ:%f";

// Table i corrects kValueAxis[i] along axis i / 2, from the file of that axis.
constexpr int kValueAxis[6] = {1, 2, 0, 2, 0, 1};
constexpr char kAxisLetter[3] = {'X', 'Y', 'Z'};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// One number as "%f" reads it, locale aside; the whole word must be the number.
bool ParseMeasure(std::string_view word, float* value) {
  if (word.size() > 1 && word[0] == '+' && word[1] != '-') word.remove_prefix(1);
  const char* end = word.data() + word.size();
  const auto [stop, error] = std::from_chars(word.data(), end, *value);
  return error == std::errc() && stop == end && std::isfinite(*value);
}

int Refuse(const std::string& text) {
  shell::MessageBox(text, platform::MessageButtons::kOk, platform::MessageIcon::kError);
  return err::kFileRead;
}

// Three numbers a record (x, y, z), separated by blanks, each scaled by 0.001 into the points'
// unit; a last incomplete record is ignored. Returns 0
// with *opened false when the file cannot be opened, or kFileRead after telling the operator
// where the file stops holding numbers.
int ReadMeasureFile(const std::string& path, bool* opened, std::vector<Record>* records) {
  std::ifstream file(path, std::ios::binary);
  *opened = file.is_open();
  if (!*opened) return 0;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return Refuse("The measurement file " + path + " cannot be read.");

  std::vector<float> numbers;
  int line = 1;
  std::size_t i = 0;
  for (;;) {
    for (; i < text.size() && IsBlank(text[i]); ++i) {
      if (text[i] == '\n') ++line;
    }
    if (i == text.size()) break;
    const std::size_t begin = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    const std::string_view word(text.data() + begin, i - begin);
    float value = 0;
    if (!ParseMeasure(word, &value)) {
      constexpr std::size_t kShownLength = 40;
      return Refuse("The measurement file " + path + " is not valid: line " +
                    std::to_string(line) + " holds \"" +
                    std::string(word.substr(0, kShownLength)) +
                    (word.size() > kShownLength ? "...\"" : "\"") + " where a number is expected.");
    }
    numbers.push_back(value);
  }
  records->clear();
  for (std::size_t n = 0; n + 3 <= numbers.size(); n += 3) {
    records->push_back({static_cast<float>(numbers[n] * kMetresPerMm),
                        static_cast<float>(numbers[n + 1] * kMetresPerMm),
                        static_cast<float>(numbers[n + 2] * kMetresPerMm), 0.0f});
  }
  return 0;
}

// Of two offsets, the one of smaller magnitude (the second on a tie).
double Smaller(double first, double second) {
  return std::fabs(first) < std::fabs(second) ? first : second;
}

double Axis(const Point& point, int axis) {
  return axis == 0 ? point.x : axis == 1 ? point.y : point.z;
}

double* Axis(Point* point, int axis) {
  return axis == 0 ? &point->x : axis == 1 ? &point->y : &point->z;
}

}  // namespace

std::vector<Record> BuildTable(const std::vector<Record>& measures, int key_axis, int value_axis,
                               double tolerance) {
  std::vector<Record> table;
  if (measures.empty()) return table;
  const int other_axis = 3 - key_axis - value_axis;
  table.push_back(measures.front());
  const Record* anchor = &measures.front();
  for (std::size_t n = 1; n < measures.size(); ++n) {
    const Record& next = measures[n];
    const double rise = static_cast<double>(next[value_axis]) - (*anchor)[value_axis];
    if (!(std::fabs(rise) > tolerance)) continue;
    // A tolerance of 0 keeps every departing record but inserts nothing between them.
    const long inserted = tolerance > 0 ? std::labs(std::lround(std::floor(rise / tolerance))) : 0;
    for (long i = 1; i <= inserted; ++i) {
      const double share = static_cast<double>(i) / static_cast<double>(inserted + 1);
      Record point{};
      for (int axis = 0; axis < 3; ++axis) {
        point[axis] = static_cast<float>((*anchor)[axis] +
                                         (static_cast<double>(next[axis]) - (*anchor)[axis]) * share);
      }
      point[other_axis] = 0;
      table.push_back(point);
    }
    table.push_back(next);
    anchor = &next;
  }
  if (measures.back() != table.back()) table.push_back(measures.back());
  return table;
}

int CorrectionState::Create(const CorrectionInputs& inputs,
                            std::unique_ptr<CorrectionState>* state) {
  state->reset();
  const bool dental = config::ReadInt(settings::kCorrectionDentale) == 1;
  const bool straightness = config::ReadInt(settings::kCorrectionRectitude) == 1;
  if (!dental && !straightness) return 0;

  std::unique_ptr<CorrectionState> made(new CorrectionState);
  made->origin_x_ = inputs.stored_origin_mm[0] * kMetresPerMm;
  // The straightness data serves whenever either correction is asked.
  if (const int result =
          made->LoadStraightness(inputs.program_directory, inputs.accuracy_mm * kMetresPerMm)) {
    return result;
  }
  if (dental && config::ReadInt(settings::kEtatActif) == 1) made->ComputeDental();
  made->debug_ = made->dental_active_ && config::ReadInt(settings::kCorrectionDentaleDebug) == 1;
  *state = std::move(made);
  return 0;
}

int CorrectionState::LoadStraightness(const std::string& program_directory, double tolerance) {
  std::array<std::vector<Record>, 3> measures;
  for (int axis = 0; axis < 3; ++axis) {
    bool opened = false;
    const std::string path = program_directory + "Mesure_" + kAxisLetter[axis] + ".txt";
    if (const int result = ReadMeasureFile(path, &opened, &measures[axis])) return result;
    if (!opened) return 0;  // the later files are not even looked at
  }
  for (int i = 0; i < 6; ++i) {
    Table& table = tables_[i];
    table.key_axis = i / 2;
    table.value_axis = kValueAxis[i];
    table.records = BuildTable(measures[table.key_axis], table.key_axis, table.value_axis, tolerance);
    const int k = table.key_axis;
    table.keys_ascending = std::is_sorted(
        table.records.begin(), table.records.end(),
        [k](const Record& left, const Record& right) { return left[k] < right[k]; });
    for (const Record& record : table.records) table.cut_keys.push_back(record[k]);
    std::sort(table.cut_keys.begin(), table.cut_keys.end());
    table.cut_keys.erase(std::unique(table.cut_keys.begin(), table.cut_keys.end()),
                         table.cut_keys.end());
  }
  straightness_active_ = true;
  return 0;
}

void CorrectionState::ComputeDental() {
  const auto length = [](const config::Setting& setting, int index = 0) {
    return config::ParseCalibrationText(config::ReadText(setting, index)) * kMetresPerMm;
  };
  const double between = length(settings::kXEntrePiece);
  // Without the distance between the pieces the tilts are undefined: the calibration was never
  // completed, and correcting with infinite tangents would ruin every point.
  if (between == 0) return;
  const double origin_to_first = length(settings::kXPOPOrigine) - length(settings::kXOriginePiece);
  const double b1 = length(settings::kDimBPiece, 1);
  const double b2 = length(settings::kDimBPiece, 2);
  const double c1 = length(settings::kDimCPiece, 1);
  const double c2 = length(settings::kDimCPiece, 2);
  const double c3 = length(settings::kDimCPiece, 3);
  const double c4 = length(settings::kDimCPiece, 4);

  Dental& p = dental_;
  p.between_pieces = between;
  p.origin_to_first_piece = origin_to_first;
  p.tan_angle_xy = (b1 - b2) / between;
  p.tan_angle_xz = (c1 - c2) / between;
  p.centre_rot_xy = b1 - b2 > 0 ? origin_to_first + between : origin_to_first;
  p.centre_rot_xz = c1 - c2 > 0 ? origin_to_first + between : origin_to_first;
  p.y_offset = 0.5 * Smaller(kNominalPieceDimension - b1, kNominalPieceDimension - b2);
  p.z_offset = 0.5 * Smaller(kNominalPieceDimension - c1, kNominalPieceDimension - c2);
  const double diameter_mm =
      config::ParseCalibrationText(config::ReadText(settings::kDiametreOutilCalibration));
  if (diameter_mm != 0) p.y_offset += (kNominalToolDiameterMm - diameter_mm) * kHalfMmInMetres;
  p.default_rx_deg = std::atan((c3 - c4) * kInverseRxBase) * kDegreesPerRadian;
  dental_active_ = true;
}

bool CorrectionState::dental_active() const { return dental_active_; }
bool CorrectionState::straightness_active() const { return straightness_active_; }

double CorrectionState::Interpolate(const Table& table, double key) {
  const std::vector<Record>& records = table.records;
  if (records.size() < 2) return 0;
  const int k = table.key_axis;
  const int v = table.value_axis;
  // The first record from the second on whose key reaches `key`.
  const auto above =
      table.keys_ascending
          ? std::lower_bound(records.begin() + 1, records.end(), key,
                             [k](const Record& record, double u) { return record[k] < u; })
          : std::find_if(records.begin() + 1, records.end(),
                         [k, key](const Record& record) { return record[k] >= key; });
  if (above == records.end()) return 0;
  const Record& high = *above;
  const Record& low = *(above - 1);
  if (low[k] == high[k]) return 0;
  return low[v] + (static_cast<double>(high[v]) - low[v]) * (key - low[k]) /
                      (static_cast<double>(high[k]) - low[k]);
}

Point CorrectionState::CorrectPoint(const Point& point) {
  Point key = point;
  Point corrected = point;
  if (dental_active_) {
    const Dental& p = dental_;
    key.y += p.y_offset;
    key.z += p.z_offset;
    corrected.x = key.x - key.y * p.tan_angle_xy * 0.5 - key.z * p.tan_angle_xz * 0.5;
    corrected.y = key.y - (p.centre_rot_xy - key.x - origin_x_) * p.tan_angle_xy * 0.5;
    corrected.z = key.z - (p.centre_rot_xz - key.x - origin_x_) * p.tan_angle_xz * 0.5;
    // An A of exactly 0 is a point of a three-axis file: it takes the axis' angular defect.
    if (point.a == 0) corrected.a = p.default_rx_deg * kRadiansPerDegree;
    if (debug_ && shell::MessageBox(DebugText(key, point.a, corrected),
                                    platform::MessageButtons::kOkCancel,
                                    platform::MessageIcon::kInformation) ==
                      platform::MessageAnswer::kCancel) {
      debug_ = false;
      config::WriteInt(settings::kCorrectionDentaleDebug, 0);
    }
  }
  if (straightness_active_) {
    for (const Table& table : tables_) {
      *Axis(&corrected, table.value_axis) -= Interpolate(table, Axis(key, table.key_axis));
    }
  }
  return corrected;
}

std::vector<Point> CorrectionState::CutMove(const Point& start, const Point& end) {
  std::vector<Point> cuts;
  if (!straightness_active_) return cuts;
  for (const Table& table : tables_) {
    const int k = table.key_axis;
    const double from = Axis(start, k);
    const double to = Axis(end, k);
    if (from == to) continue;
    const auto first = std::upper_bound(table.cut_keys.begin(), table.cut_keys.end(),
                                        std::min(from, to));
    const auto last = std::lower_bound(first, table.cut_keys.end(), std::max(from, to));
    for (auto key = first; key != last; ++key) {
      const double share = (*key - from) / (to - from);
      Point cut{start.x + (end.x - start.x) * share, start.y + (end.y - start.y) * share,
                start.z + (end.z - start.z) * share, start.a + (end.a - start.a) * share};
      *Axis(&cut, k) = *key;
      cuts.push_back(cut);
    }
  }
  // Several tables share keys: order so that equal points meet, then keep one of each.
  const auto distance = [&start](const Point& p) {
    return std::hypot(p.x - start.x, p.y - start.y, p.z - start.z);
  };
  const auto order = [&distance](const Point& p) {
    return std::make_tuple(distance(p), p.x, p.y, p.z, p.a);
  };
  std::sort(cuts.begin(), cuts.end(),
            [&order](const Point& left, const Point& right) { return order(left) < order(right); });
  cuts.erase(std::unique(cuts.begin(), cuts.end(),
                         [](const Point& left, const Point& right) {
                           return left.x == right.x && left.y == right.y && left.z == right.z &&
                                  left.a == right.a;
                         }),
             cuts.end());
  for (Point& cut : cuts) cut = CorrectPoint(cut);
  return cuts;
}

std::string CorrectionState::DebugText(const Point& key, double a, const Point& corrected) const {
  const Dental& p = dental_;
  constexpr double kMmPerMetre = 1000;
  return shell::FormatText(
      kDebugFormat,
      {key.x * kMmPerMetre, key.y * kMmPerMetre, key.z * kMmPerMetre, a,
       corrected.x * kMmPerMetre, corrected.y * kMmPerMetre, corrected.z * kMmPerMetre,
       corrected.a, p.origin_to_first_piece * kMmPerMetre, p.between_pieces * kMmPerMetre,
       p.tan_angle_xy, p.tan_angle_xz, p.default_rx_deg, p.centre_rot_xy * kMmPerMetre,
       p.centre_rot_xz * kMmPerMetre});
}

}  // namespace kovrane::corrections
