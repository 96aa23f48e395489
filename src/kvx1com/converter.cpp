// The conversion of TLX records into KVX1 packets.
//
// Every move outside non-stop mode becomes a trapezoid (accelerate, cruise, decelerate) or,
// when it is too short to reach its feed, a triangle (accelerate to the midpoint, decelerate):
//
//   trapezoid:  v |    _____L_____          triangle:  q |    /\    peak at the midpoint
//                 |   /           \   D                  |   /  \   D
//                 |  / A           \  decelerate         |  / A  \  decelerate
//                 +------------------ time               +---------- time
//
// with d the move's length, v the feed in mm/s, a the acceleration and h = v²/2a the distance
// to reach v: a trapezoid when d > 2h. Durations are whole milliseconds, rounded down and then
// raised by one so that no segment lasts 0 ms. In non-stop mode a feed move is one cruise
// segment. Arcs in the XY plane are one packet each, in angle units of 16384 per turn.
//
// Positions are float32 machine millimetres, as the board's host always kept them; the
// arithmetic of each packet is done in double and every conversion to an integer goes through
// Whole(), which rounds down and saturates, so that no input (a feed of 0, NaN in the data)
// reaches undefined behaviour. Packet fields keep the low bits of wider values.
#include "kvx1com/converter.h"

#include <algorithm>
#include <cstdlib>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string_view>

#include "kvx1com/host.h"
#include "kvx1com/packet_table.h"
#include "kvx1com/state.h"
#include "tlx/reader.h"

namespace kvx1com {
namespace {

namespace tlx = kovrane::tlx;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kAngleUnitsPerTurn = 16384;
constexpr double kMinimumArcRadiusMm = 0.1;
// Arcs programmed without a feed turn at 2 degrees per second.
constexpr double kDefaultArcSpeedRadS = kTwoPi / 180;
constexpr double kRateScale = 1024;           // fixed-point factor of accelerations, arc steps
constexpr std::int64_t kDecelerateFlag = 0x800000;  // bit 23 of each rate of a 'D' packet
constexpr std::int64_t kNonStopEndWaitMs = 20;
constexpr std::int64_t kOutputTimeMs = 1;
constexpr std::int64_t kMaxWaitMs = 65535;
constexpr std::uint8_t kOutputSet = 1;
constexpr std::uint8_t kOutputReset = 2;
constexpr std::uint16_t kSpindleMask = 1;
constexpr std::uint8_t kChecksumSeed = 165;
constexpr std::size_t kMaxExtent = 0x7FFFFFFF;  // record offsets are int32

constexpr char kTraceLog[] = "kvxdbg.log";
constexpr char kRawLog[] = "binout.log";
constexpr char kDumpLog[] = "tlxdbg.log";
constexpr char kErrorCaption[] = "Erreur";
constexpr char kArcCaption[] = "Do_Arc()";

// The codes the library converts; everything else ends a walk.
constexpr std::array<bool, 256> ListedCodes() {
  std::array<bool, 256> listed{};
  for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 100, 101, 200, 249, 250,
                   251}) {
    listed[static_cast<std::size_t>(code)] = true;
  }
  return listed;
}
constexpr std::array<bool, 256> kListed = ListedCodes();

// The opcodes of the statistics, in their order.
constexpr int kStatisticsOpcodes[] = {0,  1,  2,  3,  4,   5,   6,   7,   9,   10,
                                      11, 13, 14, 15, 100, 101, 200, 249, 250, 251};

constexpr tlx::ReaderOptions kReaderOptions{tlx::PreparatoryLayout::kBlockOnly};

// Rounds down to a whole number; NaN gives 0 and values beyond ±4e18 stop there, which leaves
// room to add small numbers without overflow.
std::int64_t Whole(double value) {
  constexpr double kLimit = 4.0e18;
  if (std::isnan(value)) return 0;
  if (value >= kLimit) return static_cast<std::int64_t>(kLimit);
  if (value <= -kLimit) return -static_cast<std::int64_t>(kLimit);
  return static_cast<std::int64_t>(std::floor(value));
}

std::int32_t LowBits32(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

template <typename T>
std::string ShortestText(T value) {
  char buffer[48];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// An integer as a signed decimal with a blank where a minus sign would stand.
std::string BlankSigned(std::int64_t value) {
  return (value < 0 ? "" : " ") + std::to_string(value);
}

std::string Padded5(std::int64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%05lld", static_cast<long long>(value));
  return buffer;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File Rewrite(const char* name) { return File(std::fopen(LogPath(name).c_str(), "wb")); }

// ---- The walk over the records ----

struct WalkResult {
  WalkEnd end = WalkEnd::kDataEnd;
  std::size_t offset = 0;  // of the record that ended the walk
};

constexpr int kStopEnd = 100;
constexpr int kStopToolChange = 101;
constexpr int kStopUnknown = 102;
constexpr int kStopVisitor = 103;

// Calls visit(const tlx::Command&, std::size_t offset) for every record the library converts,
// in order, until a stop rule or the end of the data; `visit` returning false stops it. Unknown
// codes are not visited. Reads nothing outside the `size` bytes.
template <typename Visit>
WalkResult Walk(const std::uint8_t* data, std::size_t size, bool stop_at_tool_change,
                Visit&& visit) {
  std::size_t base = 0;
  while (base < size) {
    tlx::Reader reader(data + base, size - base, kReaderOptions);
    std::size_t stop_offset = 0;
    const int stop = reader.ForEach([&](const tlx::Command& command) -> int {
      stop_offset = base + command.offset;
      if (!kListed[command.code]) return kStopUnknown;
      if (!visit(command, stop_offset)) return kStopVisitor;
      if (command.code == tlx::kEndOfProgram) return kStopEnd;
      if (command.code == tlx::kToolSelection && stop_at_tool_change) return kStopToolChange;
      return 0;
    });
    switch (stop) {
      case 0:
        return {WalkEnd::kDataEnd, size};
      case kStopEnd:
        return {WalkEnd::kEndRecord, stop_offset};
      case kStopToolChange:
        return {WalkEnd::kToolChange, stop_offset};
      case kStopUnknown:
        return {WalkEnd::kUnknownCode, stop_offset};
      case kStopVisitor:
        return {WalkEnd::kTableFull, stop_offset};
      default:
        break;
    }
    // A read error leaves the reader on the faulty record.
    const std::size_t at = base + reader.offset();
    const std::uint8_t code = data[at];
    if (!kListed[code]) return {WalkEnd::kUnknownCode, at};
    if (stop == tlx::kErrTooManyMaskFields) return {WalkEnd::kMaskFields, at};
    // The reader refuses definitions shorter than their fixed fields; the library only ever
    // skipped them by their length byte, and still does.
    const bool definition = code == tlx::kToolDefinition || code == tlx::kRawPartDefinition;
    if (!definition || size - at < 2 || size - at - 2 < data[at + 1]) {
      return {WalkEnd::kTruncated, at};
    }
    tlx::Command skipped;
    skipped.code = code;
    skipped.defined = true;
    skipped.offset = at;
    skipped.size = 2 + static_cast<std::size_t>(data[at + 1]);
    skipped.bytes = data + at;
    if (!visit(static_cast<const tlx::Command&>(skipped), at)) {
      return {WalkEnd::kTableFull, at};
    }
    base = at + skipped.size;
  }
  return {WalkEnd::kDataEnd, size};
}

// The text of a record the library only skips (4, 100, 101): the bytes after the length byte.
std::string_view SkippedText(const tlx::Command& command) {
  return {reinterpret_cast<const char*>(command.bytes + 2), command.bytes[1]};
}

// The message that ends a walk on bad data; empty for an orderly end.
void ShowWalkMessage(const WalkResult& walk, const std::uint8_t* data) {
  switch (walk.end) {
    case WalkEnd::kUnknownCode:
      ShowHostMessage("Commande TLX inatendue:" + BlankSigned(data[walk.offset]), kErrorCaption);
      break;
    case WalkEnd::kTruncated:
      ShowHostMessage("Truncated TLX record at byte " + std::to_string(walk.offset),
                      kErrorCaption);
      break;
    case WalkEnd::kMaskFields:
      ShowHostMessage(
          "TLX axis block with too many mask fields at byte " + std::to_string(walk.offset),
          kErrorCaption);
      break;
    default:
      break;
  }
}

// ---- Packets ----

// A packet being assembled: little-endian fields after the letter, then the checksum.
class PacketBuilder {
 public:
  explicit PacketBuilder(char letter) { Byte(static_cast<std::uint8_t>(letter)); }
  void Byte(std::uint8_t value) { bytes_[length_++] = value; }
  void U16(std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    Byte(static_cast<std::uint8_t>(bits));
    Byte(static_cast<std::uint8_t>(bits >> 8));
  }
  void U24(std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    Byte(static_cast<std::uint8_t>(bits));
    Byte(static_cast<std::uint8_t>(bits >> 8));
    Byte(static_cast<std::uint8_t>(bits >> 16));
  }
  // Appends the checksum: 165 plus every byte before it, modulo 256.
  std::uint8_t Finish() {
    unsigned sum = kChecksumSeed;
    for (int i = 0; i < length_; ++i) sum += bytes_[i];
    const auto checksum = static_cast<std::uint8_t>(sum);
    Byte(checksum);
    return checksum;
  }
  const std::uint8_t* bytes() const { return bytes_; }
  int length() const { return length_; }

 private:
  std::uint8_t bytes_[kPacketBytes] = {};
  int length_ = 0;
};

struct Position {
  float x = 0, y = 0, z = 0;
};

struct TraceField {
  const char* name;
  std::int64_t value;
};

class Converter {
 public:
  Converter(const Kvx1UserParams& params, PacketTable* table, std::FILE* trace, std::FILE* raw)
      : params_(params), table_(table), trace_(trace), raw_(raw) {
    current_ = {params.xstart, params.ystart, params.zstart};
    target_ = current_;
  }

  // Converts one record; false when the packet table could take no more.
  bool Record(const tlx::Command& command, std::size_t offset) {
    CountRecord(command.code, offset);
    dx_ = dy_ = dz_ = 0;
    bool room = true;
    switch (command.code) {
      case tlx::kRapidMove:
      case tlx::kFeedMove:
        ++summary_.moves;
        SetTarget(command.block);
        if (command.code == tlx::kRapidMove && continuous_) {
          ShowHostMessage("CMD 0 while continuous mode ON", "Error");
        } else if (continuous_) {
          room = NonStopMove();
        } else {
          const float feed = command.code == tlx::kRapidMove ? params_.vmax : feed_mm_min_;
          room = Move(static_cast<double>(feed) / 60);
        }
        break;
      case tlx::kArcClockwise:
      case tlx::kArcCounterClockwise:
        room = Arc(command.block, command.code == tlx::kArcClockwise);
        break;
      case tlx::kFeedRate:
        FeedChange(previous_feed_mm_min_, command.feed_mm_min);
        feed_mm_min_ = command.feed_mm_min;
        previous_feed_mm_min_ = feed_mm_min_;
        break;
      case tlx::kSpindleSpeed:
        room = SpindleStart();
        break;
      case tlx::kNonStopStart:
        continuous_ = true;
        FeedChange(0, feed_mm_min_);
        break;
      case tlx::kNonStopEnd:
        room = Wait(kNonStopEndWaitMs);
        continuous_ = false;
        FeedChange(feed_mm_min_, 0);
        break;
      case tlx::kDwellMilliseconds:
        room = Wait(command.dwell_ms);
        break;
      case tlx::kSpindleState:
        if (command.spindle_state != 0) {
          room = SpindleStart();
        } else {
          spindle_on_ = false;
          room = Output(kOutputReset, kSpindleMask);
        }
        break;
      case tlx::kDwellSeconds:
        room = Wait(static_cast<std::int64_t>(command.dwell_s) * 1000);
        break;
      default:  // 4, 7, 8, 9, 10, 11, 13, 100, 101, 200: nothing to send
        break;
    }
    current_ = target_;
    summary_.path_length_mm += std::sqrt(static_cast<double>(dx_) * dx_ +
                                         static_cast<double>(dy_) * dy_ +
                                         static_cast<double>(dz_) * dz_);
    return room;
  }

  void CountRecord(std::uint8_t code, std::size_t offset) {
    ++summary_.records;
    ++summary_.per_opcode[code];
    record_offset_ = static_cast<std::int32_t>(offset);
  }

  ConversionSummary& summary() { return summary_; }

 private:
  // ---- Records ----

  // Machine coordinates: the program's Y and Z axes point the other way.
  float MachineX(float x) const { return params_.xoffset + x; }
  float MachineY(float y) const { return params_.yoffset - y; }
  float MachineZ(float z) const { return params_.zoffset - z; }

  void SetTarget(const tlx::AxisBlock& block) {
    if (block.Has(tlx::kFieldX)) target_.x = MachineX(block.Get(tlx::kFieldX));
    if (block.Has(tlx::kFieldY)) target_.y = MachineY(block.Get(tlx::kFieldY));
    if (block.Has(tlx::kFieldZ)) target_.z = MachineZ(block.Get(tlx::kFieldZ));
    dx_ = target_.x - current_.x;
    dy_ = target_.y - current_.y;
    dz_ = target_.z - current_.z;
  }

  void FeedChange(float from, float to) {
    if (to > from) ++summary_.feed_rises;
    if (to < from) ++summary_.feed_falls;
  }

  bool SpindleStart() {
    if (spindle_on_) return true;
    spindle_on_ = true;
    return Output(kOutputSet, kSpindleMask) && Wait(params_.t_broche);
  }

  // ---- Moves ----

  double Length() const {
    return std::sqrt(static_cast<double>(dx_) * dx_ + static_cast<double>(dy_) * dy_ +
                     static_cast<double>(dz_) * dz_);
  }

  // Outside non-stop mode, at `v` mm/s: a triangle or a trapezoid (see the top of the file).
  bool Move(double v) {
    const double d = Length();
    if (d == 0) return true;
    const double a = params_.accmax;
    const double h = v * v / (2 * a);
    const double delta[3] = {dx_, dy_, dz_};
    double rate[3];
    if (d <= 2 * h) {
      const std::int64_t t = Whole(1000 * std::sqrt(d / a)) + 1;
      const double peak = static_cast<double>(t) * a / 1000;
      for (int i = 0; i < 3; ++i) rate[i] = delta[i] * peak / d / static_cast<double>(t);
      const Position middle = {current_.x + dx_ / 2, current_.y + dy_ / 2, current_.z + dz_ / 2};
      return Segment('A', middle, rate, t) && Segment('D', target_, rate, t);
    }
    // Accelerate over h.
    const std::int64_t t1 = Whole(1000 * v / a) + 1;
    const double t1_d = static_cast<double>(t1);
    const double s[3] = {h / d * dx_, h / d * dy_, h / d * dz_};
    rate[0] = 2 * s[0] / (t1_d * t1_d / 1000);
    rate[1] = delta[1] * v / d / t1_d;
    rate[2] = delta[2] * v / d / t1_d;
    const Position accelerated = {current_.x + static_cast<float>(s[0]),
                                  current_.y + static_cast<float>(s[1]),
                                  current_.z + static_cast<float>(s[2])};
    if (!Segment('A', accelerated, rate, t1)) return false;
    // Cruise over P = d - 2h.
    const double p = d - 2 * h;
    const std::int64_t t2 = Whole(1000 * p / v) + 1;
    double advance[3];
    for (int i = 0; i < 3; ++i) {
      advance[i] = p * delta[i] / d;
      rate[i] = advance[i] / static_cast<double>(t2) * 1000;
    }
    const Position cruised = {current_.x + static_cast<float>(advance[0]),
                              current_.y + static_cast<float>(advance[1]),
                              current_.z + static_cast<float>(advance[2])};
    if (!Segment('L', cruised, rate, t2)) return false;
    // Decelerate to the end point.
    const std::int64_t t3 = Whole(1000 * v / a) + 1;
    const double t3_d = static_cast<double>(t3);
    rate[0] = 2 * static_cast<double>(target_.x - current_.x) / (t3_d * t3_d / 1000);
    rate[1] = delta[1] * v / d / t3_d;
    rate[2] = delta[2] * v / d / t3_d;
    return Segment('D', target_, rate, t3);
  }

  // In non-stop mode: one cruise segment at the current feed.
  bool NonStopMove() {
    const double d = Length();
    if (d == 0) return true;
    const double v = static_cast<double>(feed_mm_min_) / 60;
    const std::int64_t t = Whole(1000 * d / v) + 1;
    const double rate[3] = {dx_ / static_cast<double>(t) * 1000,
                            dy_ / static_cast<double>(t) * 1000,
                            dz_ / static_cast<double>(t) * 1000};
    return Segment('L', target_, rate, t);
  }

  // Millimetres on an axis as whole steps, rounded down.
  static std::int64_t Steps(double mm, std::int32_t steps_per_rev, std::int32_t mm_per_rev) {
    return Whole(mm * steps_per_rev / mm_per_rev);
  }
  std::int64_t StepsX(double mm) const { return Steps(mm, params_.xps, params_.xmm); }
  std::int64_t StepsY(double mm) const { return Steps(mm, params_.yps, params_.ymm); }
  std::int64_t StepsZ(double mm) const { return Steps(mm, params_.zps, params_.zmm); }
  // An axis rate from mm: its absolute value in steps, rounded down.
  static std::int64_t RateSteps(double mm, std::int32_t steps_per_rev, std::int32_t mm_per_rev,
                                double scale) {
    return Whole(std::fabs(mm * steps_per_rev / mm_per_rev * scale));
  }

  // An 'A', 'L' or 'D' packet to `to`, the rates in mm/s ('L') or mm/s per ms ('A', 'D').
  bool Segment(char letter, const Position& to, const double (&rate_mm)[3],
               std::int64_t duration_ms) {
    const double scale = letter == 'L' ? 1 : kRateScale;
    const std::int64_t flag = letter == 'D' ? kDecelerateFlag : 0;
    const std::int64_t x = StepsX(to.x), y = StepsY(to.y), z = StepsZ(to.z);
    const std::int64_t xva = RateSteps(rate_mm[0], params_.xps, params_.xmm, scale) | flag;
    const std::int64_t yva = RateSteps(rate_mm[1], params_.yps, params_.ymm, scale) | flag;
    const std::int64_t zva = RateSteps(rate_mm[2], params_.zps, params_.zmm, scale) | flag;
    PacketBuilder packet(letter);
    for (std::int64_t value : {x, y, z, xva, yva, zva}) packet.U24(value);
    packet.U16(duration_ms);
    const std::uint8_t checksum = packet.Finish();
    current_ = to;
    return Store(packet, duration_ms,
                 {{"c", letter}, {"x", x}, {"y", y}, {"z", z}, {"xva", xva}, {"yva", yva},
                  {"zva", zva}, {"t", duration_ms}, {"cs", checksum}});
  }

  // ---- Arcs ----

  // The polar angle of (dx, dy) in [0, 2π), as the board's host always worked it out.
  static double PolarAngle(double dx, double dy) {
    if (dx == 0) return dy > 0 ? kTwoPi / 4 : 3 * kTwoPi / 4;
    const double angle = std::fabs(std::atan(dy / dx));
    if (dx > 0 && dy < 0) return kTwoPi - angle;
    if (dx < 0 && dy > 0) return kTwoPi / 2 - angle;
    if (dx < 0 && dy < 0) return kTwoPi / 2 + angle;
    if (dx < 0) return kTwoPi / 2;
    return angle;
  }

  bool Arc(const tlx::AxisBlock& block, bool clockwise) {
    if (!block.Has(tlx::kFieldX) || !block.Has(tlx::kFieldY)) {
      ShowHostMessage("Missing X and/or Y", kArcCaption);
      return true;
    }
    if (!block.Has(tlx::kFieldI) || !block.Has(tlx::kFieldJ)) {
      ShowHostMessage(block.Has(tlx::kFieldR) ? "Circle by radius: multiple solutions"
                                              : "Missing I J R",
                      kArcCaption);
      return true;
    }
    const float centre_x = MachineX(block.Get(tlx::kFieldI));
    const float centre_y = MachineY(block.Get(tlx::kFieldJ));
    Position end = current_;
    end.x = MachineX(block.Get(tlx::kFieldX));
    end.y = MachineY(block.Get(tlx::kFieldY));

    double start_angle = PolarAngle(static_cast<double>(current_.x) - centre_x,
                                    static_cast<double>(current_.y) - centre_y);
    double end_angle = PolarAngle(static_cast<double>(end.x) - centre_x,
                                  static_cast<double>(end.y) - centre_y);
    // Equal angles make a full circle either way.
    double sweep = 0;
    if (clockwise) {
      if (start_angle > end_angle) {
        sweep = start_angle - end_angle;
      } else {
        sweep = kTwoPi - (end_angle - start_angle);
        start_angle += kTwoPi;
      }
    } else if (end_angle > start_angle) {
      sweep = end_angle - start_angle;
    } else {
      sweep = kTwoPi - (start_angle - end_angle);
      end_angle += kTwoPi;
    }
    const double radius = std::max(std::hypot(static_cast<double>(end.x) - centre_x,
                                              static_cast<double>(end.y) - centre_y),
                                   kMinimumArcRadiusMm);
    // K is the pitch per turn, mirrored like Z.
    if (block.Has(tlx::kFieldK)) {
      end.z = static_cast<float>(current_.z - sweep * block.Get(tlx::kFieldK) / kTwoPi);
    } else if (block.Has(tlx::kFieldZ)) {
      end.z = MachineZ(block.Get(tlx::kFieldZ));
    }
    const double z_change = static_cast<double>(end.z) - current_.z;

    const double omega_rad_s =
        feed_mm_min_ == 0 ? kDefaultArcSpeedRadS : static_cast<double>(feed_mm_min_) / 60 / radius;
    const double units_per_s = omega_rad_s / kTwoPi * kAngleUnitsPerTurn;
    const std::int64_t start_units = Whole(start_angle / kTwoPi * kAngleUnitsPerTurn);
    const std::int64_t end_units = Whole(end_angle / kTwoPi * kAngleUnitsPerTurn);
    const std::int64_t duration_ms = std::llabs(
        Whole(static_cast<double>(end_units - start_units) / units_per_s * 1000));
    const std::int64_t angular_step = Whole(units_per_s * kRateScale / 1000);
    const std::int64_t radius_x =
        Whole(radius / (params_.xmm * kAngleUnitsPerTurn / params_.xps) * kAngleUnitsPerTurn);
    const std::int64_t radius_y =
        Whole(radius / (params_.ymm * kAngleUnitsPerTurn / params_.yps) * kAngleUnitsPerTurn);
    const std::int64_t z_rate = RateSteps(
        z_change / static_cast<double>(duration_ms) * 1000, params_.zps, params_.zmm, 1);
    const char letter = units_per_s >= 1000 ? 'J' : 'H';

    const std::int64_t x = StepsX(end.x), y = StepsY(end.y), z = StepsZ(end.z);
    const std::int64_t cx = StepsX(centre_x), cy = StepsY(centre_y);
    PacketBuilder packet(letter);
    for (std::int64_t value : {x, y, z, cx, cy}) packet.U24(value);
    for (std::int64_t value :
         {radius_x, radius_y, start_units, end_units, angular_step, z_rate, duration_ms}) {
      packet.U16(value);
    }
    const std::uint8_t checksum = packet.Finish();

    target_ = end;
    current_ = end;
    summary_.path_length_mm += std::sqrt((sweep * radius) * (sweep * radius) +
                                         z_change * z_change);
    return Store(packet, duration_ms,
                 {{"c", letter}, {"x", x}, {"y", y}, {"z", z}, {"cx", cx}, {"cy", cy},
                  {"rx", radius_x}, {"ry", radius_y}, {"td", start_units}, {"tf", end_units},
                  {"tscor", angular_step}, {"t", duration_ms}, {"cs", checksum}});
  }

  // ---- Waits and outputs ----

  bool Wait(std::int64_t duration_ms) {
    const std::int64_t clamped = std::clamp<std::int64_t>(duration_ms, 1, kMaxWaitMs);
    PacketBuilder packet('T');
    packet.U16(clamped);
    const std::uint8_t checksum = packet.Finish();
    return Store(packet, clamped, {{"c", 'T'}, {"t", clamped}, {"cs", checksum}});
  }

  bool Output(std::uint8_t sub_code, std::uint16_t mask) {
    PacketBuilder packet('O');
    packet.Byte(sub_code);
    packet.U16(mask);
    const std::uint8_t checksum = packet.Finish();
    return Store(packet, kOutputTimeMs,
                 {{"c", 'O'}, {"o", sub_code}, {"m", mask}, {"cs", checksum}});
  }

  // ---- The table and the logs ----

  bool Store(const PacketBuilder& packet, std::int64_t duration_ms,
             std::initializer_list<TraceField> fields) {
    if (table_->count >= table_->room()) return false;
    time_ms_ = LowBits32(static_cast<std::int64_t>(time_ms_) + duration_ms);
    const int number = ++table_->count;
    PacketEntry& entry = table_->entries[static_cast<std::size_t>(number)];
    entry.record = summary_.records;
    entry.offset = record_offset_;
    entry.time = time_ms_;
    entry.moves = summary_.moves;
    entry.length = packet.length();
    std::memcpy(entry.bytes, packet.bytes(), static_cast<std::size_t>(packet.length()));
    summary_.packets = number;
    summary_.total_time_ms = time_ms_;
    if (raw_ != nullptr) {
      std::fwrite(packet.bytes(), 1, static_cast<std::size_t>(packet.length()), raw_);
    }
    if (trace_ != nullptr) Trace(packet, number, fields);
    return true;
  }

  void Trace(const PacketBuilder& packet, int number, std::initializer_list<TraceField> fields) {
    std::string text = Padded5(summary_.records) + " " + Padded5(number) + "\n";
    for (const TraceField& field : fields) {
      text += field.name;
      text += ' ';
      if (std::string_view(field.name) == "c") {
        text += static_cast<char>(field.value);
      } else {
        text += std::to_string(field.value);
      }
      text += '\n';
    }
    char hex[8];
    for (int i = 0; i < packet.length(); ++i) {
      std::snprintf(hex, sizeof hex, "<%02X>", packet.bytes()[i]);
      text += hex;
    }
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), trace_);
  }

  const Kvx1UserParams params_;
  PacketTable* const table_;
  std::FILE* const trace_;
  std::FILE* const raw_;

  Position current_;
  Position target_;
  float dx_ = 0, dy_ = 0, dz_ = 0;  // of the record being converted, mm
  float feed_mm_min_ = 0;
  float previous_feed_mm_min_ = 0;
  bool continuous_ = false;
  bool spindle_on_ = false;
  std::int32_t record_offset_ = 0;
  std::int32_t time_ms_ = 0;
  ConversionSummary summary_;
};

// ---- The text dump ----

std::string Printable(std::string_view text) {
  // Definitions carry binary fields: control bytes would break the one-line-per-record layout.
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '.';
  }
  return out;
}

void AppendBlockFields(const tlx::AxisBlock& block, std::initializer_list<int> positions,
                       std::string_view names, std::string* line) {
  int index = 0;
  for (int position : positions) {
    const tlx::Field field = tlx::kBlockOrder[static_cast<std::size_t>(position)];
    if (block.Has(field)) {
      *line += '\t';
      *line += names[static_cast<std::size_t>(index)];
      *line += '=';
      *line += ShortestText(block.values[static_cast<std::size_t>(position)]);
    }
    ++index;
  }
}

// One record's line of the dump; false for a record that writes none.
bool DumpLine(const tlx::Command& command, int record, std::string* line) {
  const std::uint8_t code = command.code;
  if (code == tlx::kLabel) return false;
  if (code == tlx::kEndOfProgram) {
    *line = "The End";
    return true;
  }
  *line = Padded5(record) + "\t" + BlankSigned(code);
  auto field = [line](std::string_view name, const std::string& value) {
    *line += '\t';
    *line += name;
    *line += value;
  };
  switch (code) {
    case tlx::kRapidMove:
    case tlx::kFeedMove:
      AppendBlockFields(command.block, {0, 1, 2}, "XYZ", line);
      break;
    case tlx::kArcClockwise:
    case tlx::kArcCounterClockwise:
      AppendBlockFields(command.block, {0, 1, 2, 6, 10, 11, 12}, "XYZRIJK", line);
      break;
    case tlx::kComment:
      field("", Printable(SkippedText(command)));
      break;
    case tlx::kToolDefinition:
    case tlx::kRawPartDefinition:
      field("", Printable(SkippedText(command)));
      field("Void", "");
      break;
    case tlx::kFeedRate:
      field("F=", ShortestText(command.feed_mm_min));
      break;
    case tlx::kSpindleSpeed:
      field("Vitesse Broche=", std::to_string(command.speed_rev_min));
      break;
    case tlx::kToolSelection:
      field("Numero outil=", std::to_string(command.tool_number));
      break;
    case tlx::kPreparatoryFunction:
      AppendBlockFields(command.block, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
                        "XYZABCRUVWIJKT", line);
      break;
    case tlx::kAuxiliaryFunction:
      field("Fonction auxiliaire=", std::to_string(command.m_number));
      break;
    case tlx::kPointSeries: {
      std::string series = "Serie";
      for (int i = 0; i < command.point_count; ++i) {
        const tlx::Point point = command.SeriesPoint(i);
        series += " , X=" + ShortestText(point.x_mm) + " Y=" + ShortestText(point.y_mm);
      }
      field("", series);
      break;
    }
    case tlx::kNonStopStart:
      field("ON", "");
      break;
    case tlx::kNonStopEnd:
      field("OFF", "");
      break;
    case tlx::kOptimisedMarker:
      field("Optimise", "");
      break;
    case tlx::kDwellMilliseconds:
      field("Tempo Fine=", std::to_string(command.dwell_ms));
      break;
    case tlx::kSpindleState:
      field("Broche On/Off =", std::to_string(command.spindle_state));
      break;
    case tlx::kDwellSeconds:
      field("Tempo =", std::to_string(command.dwell_s));
      break;
    default:
      break;
  }
  return true;
}

// Created on first use and freed only when the library goes away, by the module's exit chain,
// whose handlers run last-registered first both at dlclose and at process exit: the handler
// that stops the streamer is registered after the table exists (the streamer makes the table
// before it registers it), so it runs first, and no reader of the table outlives it. (A
// destructor function would run before that chain at dlclose, under a streamer still reading.)
constinit PacketTable* g_packet_table = nullptr;

void FreePacketTable() {
  delete g_packet_table;
  g_packet_table = nullptr;
}

PacketTable* MakeInitialTable() {
  auto* table = new PacketTable;
  table->Reset(kInitialPacketRoom);
  g_packet_table = table;
  std::atexit(FreePacketTable);
  return table;
}

}  // namespace

PacketTable& Packets() {
  static PacketTable* const table = MakeInitialTable();
  return *table;
}

std::atomic<std::int32_t>& PacketsSentCounter() {
  static constinit std::atomic<std::int32_t> sent{-1};
  return sent;
}

std::size_t ProgramExtent(const std::uint8_t* data, bool stop_at_tool_change) {
  std::size_t at = 0;
  while (at < kMaxExtent) {
    const std::uint8_t code = data[at];
    switch (code) {
      case tlx::kRapidMove:
      case tlx::kFeedMove:
      case tlx::kArcClockwise:
      case tlx::kArcCounterClockwise:
      case tlx::kPreparatoryFunction: {
        const std::uint8_t mask1 = data[at + 1];
        std::size_t size = 2;
        int values = std::popcount(static_cast<unsigned>(mask1 & 0x7F));
        if (mask1 & tlx::kMaskSecondByte) {
          const std::uint8_t mask2 = data[at + 2];
          size = 3;
          // The walk stops on this block after its mask bytes.
          if (mask2 & 0x80) return at + size;
          values += std::popcount(static_cast<unsigned>(mask2 & 0x7F));
        }
        at += size + 4 * static_cast<std::size_t>(values);
        break;
      }
      case tlx::kComment:
      case tlx::kToolDefinition:
      case tlx::kRawPartDefinition:
        at += 2 + static_cast<std::size_t>(data[at + 1]);
        break;
      case tlx::kPointSeries:
        at += 2 + 8 * static_cast<std::size_t>(data[at + 1]);
        break;
      case tlx::kFeedRate:
      case tlx::kLabel:
        at += 5;
        break;
      case tlx::kSpindleSpeed:
      case tlx::kAuxiliaryFunction:
      case tlx::kDwellMilliseconds:
        at += 3;
        break;
      case tlx::kToolSelection:
        at += 3;
        if (stop_at_tool_change) return std::min(at, kMaxExtent);
        break;
      case tlx::kSpindleState:
      case tlx::kDwellSeconds:
        at += 2;
        break;
      case tlx::kNonStopStart:
      case tlx::kNonStopEnd:
      case tlx::kOptimisedMarker:
        at += 1;
        break;
      default:  // command 8, or a code the walk stops at after its code byte
        return at + 1;
    }
  }
  return kMaxExtent;
}

std::int32_t ConvertTlx(const std::uint8_t* data, std::size_t size, bool stop_at_tool_change,
                        ConversionSummary* summary) try {
  if (data == nullptr) size = 0;
  LibraryState& state = State();
  const std::int32_t debug_map = state.debug_map;
  File trace = (debug_map & kDebugTrace) ? Rewrite(kTraceLog) : nullptr;
  File raw = (debug_map & kDebugRawLog) ? Rewrite(kRawLog) : nullptr;
  const std::int64_t start_ms = TickMs();
  PacketsSentCounter() = -1;
  PacketTable& table = Packets();
  table.count = 0;

  Converter converter(state.user_params, &table, trace.get(), raw.get());
  const WalkResult walk =
      Walk(data, size, stop_at_tool_change, [&converter](const tlx::Command& command,
                                                         std::size_t offset) {
        return converter.Record(command, offset);
      });
  if (walk.end == WalkEnd::kUnknownCode) converter.CountRecord(data[walk.offset], walk.offset);
  ShowWalkMessage(walk, data);
  const bool full = walk.end == WalkEnd::kTableFull;
  if (full) {
    ShowHostMessage("Packet table full: the program needs more than " +
                        std::to_string(table.room()) + " packets (record " +
                        std::to_string(converter.summary().records) + ")",
                    kErrorCaption);
    table.count = 0;  // a program cut short must not be streamed
  }
  trace.reset();
  raw.reset();

  ConversionSummary& result = converter.summary();
  result.end = walk.end;
  result.end_offset = walk.offset;
  result.elapsed_ms = TickMs() - start_ms;
  result.result = full ? kErrPacketTableFull : result.packets;
  if (debug_map & kDebugStatistics) ShowHostMessage(StatisticsText(result), "");
  {
    std::lock_guard lock(state.run_info_mutex);
    Kvx1RunInfo& info = state.run_info;
    info.total_time_ms = full ? 0 : result.total_time_ms;
    info.time_reached_ms = 0;
    info.moves_reached = result.moves;
    info.offset_reached = 0;
    info.record_reached = 0;
    info.packets_sent = 0;
    info.packets_total = table.count;
    info.last_status = full ? kErrPacketTableFull : 0;
  }
  if (summary != nullptr) *summary = result;
  return result.result;
} catch (...) {
  Packets().count = 0;
  return kErrOutOfMemory;
}

std::int64_t PrecountPackets(const std::uint8_t* data, std::size_t size,
                             bool stop_at_tool_change) {
  if (data == nullptr) return 0;
  std::int64_t count = 0;
  bool continuous = false;
  Walk(data, size, stop_at_tool_change, [&](const tlx::Command& command, std::size_t) {
    switch (command.code) {
      case tlx::kRapidMove:
        count += 3;
        break;
      case tlx::kFeedMove:
        count += continuous ? 1 : 3;
        break;
      case tlx::kArcClockwise:
      case tlx::kArcCounterClockwise:
      case tlx::kToolSelection:
      case tlx::kNonStopEnd:
      case tlx::kDwellMilliseconds:
      case tlx::kDwellSeconds:
        count += 1;
        break;
      case tlx::kSpindleSpeed:
      case tlx::kSpindleState:
        count += 2;
        break;
      case tlx::kPointSeries:
        count += command.point_count;
        break;
      default:
        break;
    }
    if (command.code == tlx::kNonStopStart) continuous = true;
    if (command.code == tlx::kNonStopEnd) continuous = false;
    return true;
  });
  return count;
}

std::int32_t PrecompileTlx(const std::uint8_t* data, std::size_t size, bool stop_at_tool_change,
                           ConversionSummary* summary) try {
  const std::int64_t count = PrecountPackets(data, size, stop_at_tool_change);
  // Entries are numbered with int32, entry 0 unused.
  if (count > 0x7FFFFFFF - 2) return kErrOutOfMemory;
  // The old table goes first, so that a long program does not hold two tables at its peak.
  PacketTable& table = Packets();
  table.entries = {};
  table.count = 0;
  try {
    table.Reset(static_cast<int>(count) + 1);
  } catch (const std::bad_alloc&) {
    table.Reset(kInitialPacketRoom);
    return kErrOutOfMemory;
  }
  return ConvertTlx(data, size, stop_at_tool_change, summary);
} catch (...) {
  return kErrOutOfMemory;
}

std::int32_t DumpTlx(const std::uint8_t* data, std::size_t size, bool stop_at_tool_change) try {
  if (data == nullptr) size = 0;
  const std::int64_t start_ms = TickMs();
  std::string text;
  std::string line;
  int record = 0;
  const WalkResult walk =
      Walk(data, size, stop_at_tool_change, [&](const tlx::Command& command, std::size_t) {
        ++record;
        if (DumpLine(command, record, &line)) {
          text += line;
          text += '\n';
        }
        return true;
      });
  ShowWalkMessage(walk, data);
  if (File file = Rewrite(kDumpLog)) std::fwrite(text.data(), 1, text.size(), file.get());
  HostBeep();
  return LowBits32(TickMs() - start_ms);
} catch (...) {
  return kErrOutOfMemory;
}

std::string StatisticsText(const ConversionSummary& summary) {
  std::string text = "Process Time = " + std::to_string(summary.elapsed_ms) + " ms\n";
  text += "Nombre de commandes = " + std::to_string(summary.records) + "\n\n";
  for (int opcode : kStatisticsOpcodes) {
    text += "Cmd " + std::to_string(opcode) + "\t" +
            std::to_string(summary.per_opcode[static_cast<std::size_t>(opcode)]) + "\n";
  }
  text += "BufferedTime\t" + std::to_string(summary.total_time_ms) + "\n";
  text += "FifoCnt\t" + std::to_string(summary.packets) + "\n";
  text += "Acc\t" + std::to_string(summary.feed_rises) + "\n";
  text += "Dec\t" + std::to_string(summary.feed_falls) + "\n";
  text += "mm\t" + ShortestText(summary.path_length_mm);
  return text;
}

}  // namespace kvx1com
