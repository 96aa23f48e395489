// The files around a conversion (the ISO text, the TLX file, the report), the settings read
// once per conversion, the message of a conversion stopped by an error, and the review loop.
#include "files/iso_converter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>

#include "config/settings.h"
#include "files/iso_engine.h"
#include "platform/program_dir.h"
#include "shell/error_codes.h"
#include "shell/error_text.h"
#include "shell/message_box.h"
#include "shell/string_table.h"

namespace kovrane::files {
namespace {

constexpr int kStringConversionFailed = 188;  // "Erroe converting file %s \nin tlx at the line ..."
constexpr int kStringSummary = 192;  // "\nISO Conversion -> TLX : %i Quote(s), %i error(s).\n"
constexpr int kStringReportHeader = 194;  // "ISO Conversion  -> TLX of the file %s :\n\n"

// Without a reviewer installed, a report with remarks or errors is declined, as an unattended
// run declines every question.
class DecliningReviewer : public IsoReportReviewer {
 public:
  ReportReview Review(const IsoConversionSummary&) override { return {}; }
};

DecliningReviewer g_declining_reviewer;
std::atomic<IsoReportReviewer*> g_reviewer{nullptr};

class FileInput : public IsoInput {
 public:
  explicit FileInput(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FileInput() override {
    if (fd_ >= 0) close(fd_);
  }
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  bool opened() const { return fd_ >= 0; }

  int Read(std::uint8_t* buffer, std::size_t capacity, std::size_t* count) override {
    for (;;) {
      const ssize_t got = read(fd_, buffer, capacity);
      if (got >= 0) {
        *count = static_cast<std::size_t>(got);
        return 0;
      }
      if (errno != EINTR) return err::kFileRead;
    }
  }

 private:
  int fd_;
};

// A file written through a stdio stream, opened at once ("wb") or at the first write
// ("a", for the report, which gets its entries only when there are some).
class FileOutput : public ByteOutput {
 public:
  FileOutput(std::string path, const char* mode, bool open_now)
      : path_(std::move(path)), mode_(mode) {
    if (open_now) Open();
  }
  ~FileOutput() override { Close(); }
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

  bool Open() {
    file_ = std::fopen(path_.c_str(), mode_);
    if (!file_) failed_ = err::kFileCannotOpenOrCreate;
    return file_ != nullptr;
  }
  bool opened() const { return file_ != nullptr; }

  int Write(const char* data, std::size_t size) override {
    if (failed_ != 0) return failed_;
    if (!file_ && !Open()) return failed_;
    if (std::fwrite(data, 1, size, file_) != size) failed_ = err::kFileWrite;
    return failed_;
  }

  // Returns 0, or the first error met (a close that fails is a write error).
  int Close() {
    if (file_ && std::fclose(file_) != 0 && failed_ == 0) failed_ = err::kFileWrite;
    file_ = nullptr;
    return failed_;
  }

 private:
  const std::string path_;
  const char* const mode_;
  std::FILE* file_ = nullptr;
  int failed_ = 0;
};

int WriteWholeText(const std::string& path, const std::string& text) {
  FileOutput file(path, "w", true);
  if (!file.opened()) return err::kFileCannotOpenOrCreate;
  file.Write(text.data(), text.size());
  return file.Close();
}

// Steps 1 to 8 of one conversion, without the review. Returns 0 with *summary filled, 389
// after the message of an error that stopped the conversion, or 236 / 221 / 223 before
// anything was converted.
int ConvertOnce(const std::string& iso_path, const std::string& tlx_path, float scale_factor,
                const std::string& report_path, IsoConversionSummary* summary) {
  IsoEngineSettings settings;
  settings.metric = config::ReadInt(config::settings::kModeMetrique) != 0;
  settings.scale_factor = scale_factor;

  struct stat status {};
  if (stat(iso_path.c_str(), &status) != 0) return err::kFileNotFound;
  settings.input_size = static_cast<std::int64_t>(status.st_size);

  if (const int error =
          WriteWholeText(report_path, shell::FormatString(kStringReportHeader, {iso_path}))) {
    return error;
  }

  FileInput iso(iso_path);
  if (!iso.opened()) return err::kFileCannotOpenOrCreate;
  FileOutput tlx(tlx_path, "wb", true);
  if (!tlx.opened()) return err::kFileCannotOpenOrCreate;
  FileOutput report(report_path, "a", false);

  IsoEngineResult result;
  RunIsoEngine(iso, tlx, report, settings, &result);

  int fatal = result.fatal;
  const int tlx_closed = tlx.Close();
  if (fatal == 0) fatal = tlx_closed;
  if (fatal == 0) {
    const std::string text =
        shell::FormatString(kStringSummary, {result.remarks, result.errors});
    fatal = report.Write(text.data(), text.size());
  }
  const int report_closed = report.Close();
  if (fatal == 0) fatal = report_closed;
  if (fatal != 0) {
    shell::MessageBox(shell::FormatString(kStringConversionFailed,
                                          {iso_path, result.line_number, result.line_text}) +
                          shell::TexteErreur(fatal),
                      platform::MessageButtons::kOk, platform::MessageIcon::kError);
    return err::kConversionRefused;
  }

  summary->iso_path = iso_path;
  summary->tlx_path = tlx_path;
  summary->report_path = report_path;
  summary->lines = result.line_number;
  summary->remarks = result.remarks;
  summary->errors = result.errors;
  return 0;
}

int ConvertAndReview(const std::string& iso_path, const std::string& tlx_path,
                     const IsoConversionOptions& options, IsoConversionSummary* summary) {
  const std::string report_path = options.report_path.empty()
                                      ? platform::ProgramDirectory() + kIsoReportFileName
                                      : options.report_path;
  IsoReportReviewer* reviewer = options.reviewer ? options.reviewer : g_reviewer.load();
  if (!reviewer) reviewer = &g_declining_reviewer;

  std::string path = iso_path;
  for (;;) {
    IsoConversionSummary converted;
    if (const int error = ConvertOnce(path, tlx_path, options.scale_factor, report_path,
                                      &converted)) {
      return error;
    }
    if (summary) *summary = converted;
    if (converted.remarks == 0 && converted.errors == 0) return 0;
    const ReportReview review = reviewer->Review(converted);
    switch (review.decision) {
      case ReportDecision::kAccept: return 0;
      case ReportDecision::kConvertSaved: path = review.saved_iso_path; break;
      case ReportDecision::kCancel: return err::kConversionRefused;
    }
  }
}

}  // namespace

IsoReportReviewer* SetIsoReportReviewer(IsoReportReviewer* reviewer) {
  return g_reviewer.exchange(reviewer);
}

float IsoScaleFactorSetting() {
  return static_cast<float>(config::ReadInt(config::settings::kPourcentageFacteurEchelle)) /
         100.0f;
}

int ConvertIsoToTlx(const std::string& iso_path, const std::string& tlx_path,
                    const IsoConversionOptions& options, IsoConversionSummary* summary) {
  try {
    return ConvertAndReview(iso_path, tlx_path, options, summary);
  } catch (const std::bad_alloc&) {
    return err::kNoMemoryToRead;
  }
}

int ConvertIsoToTlx(const std::string& iso_path, const std::string& tlx_path,
                    float scale_factor) {
  IsoConversionOptions options;
  options.scale_factor = scale_factor;
  return ConvertIsoToTlx(iso_path, tlx_path, options);
}

}  // namespace kovrane::files
