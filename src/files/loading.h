// The loading pipeline (`KVX1ChargerFichier`): the one path by which a machining file becomes
// ready to run and to be seen. It chooses the file, converts an ISO program, optimises the
// speeds, writes the listing when asked, then walks the TLX commands once, building the toolpath
// in the display kernel, the program frame list the run streams, the program's tool table, the
// raw part, the bounding box and the machining length, with the wait bar's progress.
//
// Called on the user interface's thread: every step keeps the windows alive through
// shell::PumpMessages (and the event loop the program installs there), and questions go
// through the UI port.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "run/run_loop.h"
#include "tlx/format.h"

namespace kovrane::files {

inline constexpr const char* kConvertedFile = "TlxFile.tlx";

// What a load leaves for the view and the run.
struct LoadedFile {
  std::string path;            // the file chosen (ISO or TLX)
  std::string machining_path;  // the TLX file walked
  int first_tool = 0;          // 0: the file names none
  int first_spindle_speed = 0;  // rev/min; 0: the file names none
  bool drawn = true;            // false when the operator refused drawing a large file
  bool has_raw_part = false;
  // Of the raw part (the label left out).
  std::uint8_t raw_red = 0, raw_green = 0, raw_blue = 0;
  std::array<float, 3> raw_size_mm{}, raw_origin_mm{};
  bool no_thickness_marker = false;  // command 201 seen
  // Min X, Y, Z, A, C then max X, Y, Z, A, C of the moves; Y and Z as the display has them
  // (negated); A and C in radians. Minima 1e8 and maxima -1e8 when there is no move.
  std::array<double, 10> extent{};
  std::array<float, 6> display_box{};  // handed to the kernel as box 1
  double thickness_mm = 0;              // the workpiece thickness after the load
  double machining_length_mm = 0;
  int frame_count = 0;
  double pass_estimate_s = 0;
  std::size_t error_offset = 0;  // of the command the walk stopped on, when it failed
};

struct LoadOptions {
  bool interactive = false;  // started by the operator: the window title follows the file
  // Called with the title "model - path" once the file is chosen (interactive loads only).
  std::function<void(const std::string&)> set_title;
  std::string machine_model;
};

// Loads `path` (empty: the operator chooses with the open dialog). Returns 0; -1 when the
// operator cancels the open dialog or the file cannot be opened or has the wrong extension (the
// message has been shown); otherwise a catalogue code, the load ending there (the frame list
// and tool table then hold what was built before it).
int KVX1ChargerFichier(const std::string& path, const LoadOptions& options, LoadedFile* loaded);

// A run of the loaded file in `mode`: its pass time, first tool and spindle speed, its tools
// looked up in the file's tool table.
run::RunJob RunJobFor(const LoadedFile& loaded, run::RunMode mode = run::RunMode::kMachining);

// The box that shows the load: the raw part's, else the moves' extent with 2 mm in Z.
std::array<float, 6> DisplayBox(const LoadedFile& loaded);

// The walk alone, over a TLX program in memory, as step 13 of a load does it: resets the frame
// list and the tool table, fills them, the kernel's toolpath (unless `draw` is false) and
// *loaded. Returns 0 or the first error.
int WalkTlxProgram(const std::uint8_t* data, std::size_t size, bool draw, LoadedFile* loaded);

}  // namespace kovrane::files
