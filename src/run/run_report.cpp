/*
 * Tallies the board's answers frame by frame, lays the totals out as text and writes them to disk
 * with the event log. A refusal raises two tallies at once, and an accepted frame clears one of
 * them, so the report can tell a final streak of refusals from scattered ones.
 */
#include "run/run_report.h"

#include <cstdio>

#include "platform/program_dir.h"
#include "platform/ui_port.h"
#include "shell/error_codes.h"
#include "shell/format.h"
#include "shell/message_box.h"
#include "shell/string_table.h"

namespace kovrane::run {
namespace {

constexpr int kStringFileOpen = 30320;
constexpr int kStringFileWrite = 30321;
constexpr int kStringFileClose = 30322;

constexpr char kStatisticsFormat[] =
    "\nTRAMES : total :%i, envoyées :%i, effectuées :%i\n\n\t\t\t\t   Erreur:%i\n\n"
    "Nb Erreurs suivies\t1:%i\t2:%i\t3:%i\t4:%i\t5:%i\t6:%i\n"
    "\t\t\t\t   Nb Erreurs cumulées\t1:%i\t2:%i\t3:%i\t4:%i\t5:%i\t6:%i\t7:%i\t299:%i\n"
    "\t\t\t\t   Rapport buffer\t0:%i\t1:%i\t2:%i\t3:%i\t4:%i\t5-10:%i\t11-50:%i\t51-450:%i"
    "\t451-511:%i\n";

// The index must stay within the 9 places of buffer_histogram: 3 goes to 3, 7 to 5, 51 to 7, and
// anything above 450 to 8. A negative count is taken as 0.
int BufferBucket(int pending_frames) {
  if (pending_frames <= 4) return pending_frames < 0 ? 0 : pending_frames;
  if (pending_frames <= 10) return 5;
  if (pending_frames <= 50) return 6;
  if (pending_frames <= 450) return 7;
  return 8;
}

void Complain(int string_id, const std::string& what) {
  shell::MessageBox(shell::FormatString(string_id, {what}), platform::MessageButtons::kOk,
                    platform::MessageIcon::kWarning);
}

}  // namespace

void RunStatistics::CountRefusal(int code) {
  // The member pointer picks the same counter in both tallies, so they cannot drift apart by kind
  // of refusal.
  auto count = [&](int Refusals::*counter) {
    ++(consecutive.*counter);
    ++(cumulative.*counter);
  };
  switch (code) {
    case err::kControllerUnknownError: return count(&Refusals::unknown_error);
    case err::kControllerChecksum: return count(&Refusals::checksum);
    case err::kControllerTimeOut: return count(&Refusals::time_out);
    case err::kUnknownOrder: return count(&Refusals::unknown_order);
    default: return;
  }
}

void RunStatistics::CountAccepted(int pending_frames) {
  // Only the streak is cleared; the totals over the run stay.
  consecutive = Refusals();
  ++buffer_histogram[static_cast<std::size_t>(BufferBucket(pending_frames))];
}

// The values are matched to the format by position: 4 totals, 6 consecutive, 8 cumulative, 9
// histogram places. A change to one side needs the same change to the other.
std::string FormatRunStatistics(const RunStatistics& s, int frame_count, int frames_sent,
                                int frames_done, int error) {
  const RunStatistics::Refusals& now = s.consecutive;
  const RunStatistics::Refusals& all = s.cumulative;
  const auto& h = s.buffer_histogram;
  // Places 3 and 5 of both refusal lines have always read 0.
  return shell::FormatText(
      kStatisticsFormat,
      {frame_count, frames_sent, frames_done, error, now.unknown_error, now.checksum, 0,
       now.time_out, 0, now.unknown_order, all.unknown_error, all.checksum, 0, all.time_out, 0,
       all.unknown_order, s.broken_replies, s.reply_checksum_errors, h[0], h[1], h[2], h[3], h[4],
       h[5], h[6], h[7], h[8]});
}

int WriteRunReport(const std::string& statistics, const std::string& indications) {
  const std::string path = platform::ProgramDirectory() + kRunReportFile;
  // Opening with "w" empties the old report at once, so it is lost even if the write then fails.
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    Complain(kStringFileOpen, path);
    return err::kFileCannotOpenOrCreate;
  }
  const std::string text = statistics + indications;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // The file is closed even after a short write. Buffered text may reach the disk only now, so a
  // failed close counts as a write error too.
  const bool closed = std::fclose(file) == 0;
  if (!written) Complain(kStringFileWrite, kRunReportFile);
  // A failed write has already been shown, so the operator gets one message, not two.
  if (written && !closed) Complain(kStringFileClose, kRunReportFile);
  return written && closed ? 0 : err::kFileWrite;
}

}  // namespace kovrane::run
