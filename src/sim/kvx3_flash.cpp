// The upload as the board's loader sees it: a 10-byte header, four 256-byte pages, the last
// 32 bytes of the block and a 2-byte trailer. The board keeps whatever block it was given;
// judging it is the program's business when it reads it back.
#include "sim/kvx3_flash.h"

#include <algorithm>

namespace kovrane::sim {
namespace {

namespace w = kovrane::kvx3;

// A loader that hears nothing this long gives up, the flash left erased.
constexpr Nanos kStallNs = w::kReplyGapMs * 1'000'000LL;
// The header: five 16-bit words, the page count (four whole 256-byte pages) second; the 32
// bytes after the pages end with the trailer.
constexpr std::uint8_t kHeader[10] = {0x87, 0x00, 0x04, 0x00, 0x10, 0x00, 0x05, 0x00, 0x87, 0x00};
constexpr std::size_t kPage = 256;
constexpr std::size_t kPages = 4;
constexpr std::size_t kTail = 32;
constexpr std::uint8_t kTrailer[2] = {0x87, 0x00};
static_assert(kPage * kPages + kTail == kParameterBlockSize);

}  // namespace

void Kvx3Flash::PowerOn(const std::vector<std::uint8_t>& given, int parameter_version) {
  if (given.empty()) {
    block_ = DefaultMachineBlock();
    const int version = std::clamp(parameter_version, 0, w::kMaxParamVersion);
    const auto known = static_cast<std::size_t>(w::ParamReplyLength(version) - 3);
    if (known < block_.size()) {
      std::fill(block_.begin() + static_cast<std::ptrdiff_t>(known), block_.end(), 0);
      const std::uint16_t sum = ParameterBlockSum(block_.data());
      block_[kParameterChecksumOffset] = static_cast<std::uint8_t>(sum);
      block_[kParameterChecksumOffset + 1] = static_cast<std::uint8_t>(sum >> 8);
    }
  } else {
    std::copy(given.begin(), given.end(), block_.begin());
  }
  stage_ = Stage::kOff;
  loaded_.clear();
}

void Kvx3Flash::Erase() {
  block_.fill(0xFF);
  stage_ = Stage::kErasing;
  loaded_.clear();
  host_->FlashErased();
}

void Kvx3Flash::Erased(Nanos at, std::vector<std::uint8_t>* answer) {
  answer->assign({'e', 'e'});
  stage_ = Stage::kHeader;
  loaded_.clear();
  heard_ = at;
}

void Kvx3Flash::Abort() {
  block_.fill(0xFF);
  stage_ = Stage::kOff;
  loaded_.clear();
  host_->FlashErased();
}

bool Kvx3Flash::AcknowledgePage(int page, Nanos arrival) {
  const std::optional<std::uint8_t> refused = host_->LoaderRefusal(page);
  const std::uint8_t answer = refused ? *refused : static_cast<std::uint8_t>('p');
  const std::uint8_t pair[2] = {answer, answer};
  host_->LoaderSend(pair, 2, arrival);
  if (refused) Abort();
  return !refused;
}

void Kvx3Flash::TakeByte(std::uint8_t byte, Nanos arrival) {
  if (stage_ == Stage::kErasing || stage_ == Stage::kRestarting) return;  // nobody listens
  loaded_.push_back(byte);
  heard_ = arrival;
  const std::size_t count = loaded_.size();
  switch (stage_) {
    case Stage::kHeader:
      if (count < sizeof kHeader) return;
      // A wrong header is not answered: the program gives up and the board returns to its
      // commands.
      if (!std::equal(loaded_.begin(), loaded_.end(), kHeader)) return Abort();
      loaded_.clear();
      if (AcknowledgePage(0, arrival)) stage_ = Stage::kPages;
      return;
    case Stage::kPages:
      if (count % kPage != 0) return;
      if (AcknowledgePage(static_cast<int>(count / kPage), arrival) && count == kPage * kPages) {
        stage_ = Stage::kTail;
      }
      return;
    case Stage::kTail: {
      if (count < kParameterBlockSize + sizeof kTrailer) return;
      if (loaded_[kParameterBlockSize] != kTrailer[0] ||
          loaded_[kParameterBlockSize + 1] != kTrailer[1]) {
        return Abort();
      }
      std::copy(loaded_.begin(), loaded_.begin() + kParameterBlockSize, block_.begin());
      loaded_.clear();
      const std::uint8_t stored[2] = {'s', 's'};
      host_->LoaderSend(stored, 2, arrival);
      stage_ = Stage::kRestarting;
      host_->FlashWritten(arrival);
      return;
    }
    default:
      return;
  }
}

std::optional<Nanos> Kvx3Flash::StallDeadline() const {
  if (stage_ != Stage::kHeader && stage_ != Stage::kPages && stage_ != Stage::kTail) {
    return std::nullopt;
  }
  return heard_ + kStallNs;
}

}  // namespace kovrane::sim
