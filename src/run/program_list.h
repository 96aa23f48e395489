// The program frame list of a machining file: one frame per TLX command, appended by the loading
// pipeline before any run, streamed by the run loop. Moves go through the segment builder,
// which turns the target of each move into a segment of the board's continuous mode: only the
// axes that move (every axis on the first move), the feed when it changes, the A radius when A
// turns, and an exit speed of 0 where the machine must stop (rapids, non-continuous moves).
// A continuous move keeps its exit field open so that a following change of feed without a
// move can set it to the new feed.
//
// Lengths in mm, angles in radians, feeds in mm/min unless named otherwise.
#pragma once

#include <array>

namespace kovrane::run {

inline constexpr float kUnknownCoordinate = 1e8f;
inline constexpr int kLoadingCapacity = 10000;

// What the builder keeps between commands (set by the loading pipeline before each move).
struct SegmentBuilder {
  std::array<float, 5> target{};     // of the current command; A and C may be unknown
  std::array<float, 5> previous{};   // where the last move ended; kUnknownCoordinate if not known
  float programmed_feed_mm_min = 0;  // the file's current feed
  float frame_feed_mm_min = 0;       // the feed the last frame carried
  double path_length_mm = 0;
  int order_number = 0;              // the command being turned into frames
};

// The builder's state (used on the loading thread only).
SegmentBuilder& Builder();

// Empties the program list with room for `capacity` frames and resets the builder (every
// coordinate unknown). Takes the speeds and the A radius of the session for the whole load.
// Returns 0, or 208 when the memory cannot be had.
int KVX1ResetProgramList(int capacity);

// Appends the segment to Builder().target. Returns 0, 410 (no start point known), 8 (A and C
// together), 393 (more than a radian of rotation), 394, 744 to 747 (rotary speeds), or 7 from
// the exit-speed patch (with its message box). The frame is appended even with 394 and 744 to
// 747; the caller stops on any error.
int KVX1AddSegment(bool is_g1, bool continuous, bool* first_move);
int KVX1AddSpindleSpeed(double rpm);
int KVX1AddTool(int tool);
int KVX1AddReturnToZero(int axis_mask);  // bit 0 X, 1 Y, 2 Z, 3 A
int KVX1AddDwell(double duration_ms);
int KVX1AddFlag(bool on);
// Sets the exit speed of the last frame (mm/s). 7 when it is no move or already has one.
int KVX1PatchExitSpeed(double speed_mm_s);

}  // namespace kovrane::run
