// The surfacing program the benchmarks read: a generated ISO raster program of any number of
// lines, the same bytes on every machine (iso_bench converts and optimises it, kernel_bench
// simulates it), and the planner settings it is optimised with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/machine_params.h"
#include "files/optimiser.h"
#include "sim/kvx3_default_machine.h"

namespace kovrane::bench {

// Appends `value` thousandths as "[-]I.FFF".
inline char* PutFixed3(char* out, std::int64_t thousandths) {
  if (thousandths < 0) {
    *out++ = '-';
    thousandths = -thousandths;
  }
  char digits[24];
  int n = 0;
  std::int64_t whole = thousandths / 1000;
  do {
    digits[n++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  while (n > 0) *out++ = digits[--n];
  const int fraction = static_cast<int>(thousandths % 1000);
  *out++ = '.';
  *out++ = static_cast<char>('0' + fraction / 100);
  *out++ = static_cast<char>('0' + fraction / 10 % 10);
  *out++ = static_cast<char>('0' + fraction % 10);
  return out;
}

inline char* PutInt(char* out, std::int64_t value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

inline char* Put(char* out, const char* text) {
  const std::size_t length = std::strlen(text);
  std::memcpy(out, text, length);
  return out + length;
}

// A surfacing (raster) program of exactly `lines` lines: a short header, then rows of 250 feed
// moves along X, 0.25 mm apart, each with N, G1, X, Y, Z (a wavy surface, in integer arithmetic
// so that every machine writes the same bytes), a feed word every 16 lines, a comment at each
// row, and a half-circle G2 or G3 joining one row to the next. Returns false on a write error.
inline bool WriteSurfacingProgram(const std::string& path, std::int64_t lines) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  static const char* const kHeader[] = {
      "%1000\n", "(SURFACING, GENERATED FOR THE BENCHMARK)\n", "N1 G90 G71\n", "N2 T1 M6\n",
      "N3 S18000 M3\n", "N4 G0 X0.000 Y0.000 Z5.000\n"};
  constexpr int kRowMoves = 250;
  constexpr std::int64_t kStepX = 250;  // thousandths of a mm
  constexpr std::int64_t kStepY = 500;
  std::vector<char> buffer(1 << 20);
  char* out = buffer.data();
  bool written = true;
  std::int64_t line = 0;
  std::int64_t row = 0;
  int in_row = 0;
  std::int64_t n = 5;
  while (line < lines) {
    if (out - buffer.data() > static_cast<long>(buffer.size()) - 256) {
      const std::size_t size = static_cast<std::size_t>(out - buffer.data());
      written = written && std::fwrite(buffer.data(), 1, size, file) == size;
      out = buffer.data();
    }
    if (line < 6) {
      out = Put(out, kHeader[line]);
    } else if (line == lines - 1) {
      out = Put(out, "M2\n");
    } else if (in_row == 0 && row % 4 == 0) {
      out = Put(out, "(ROW ");
      out = PutInt(out, row);
      out = Put(out, ")\n");
      in_row = -1;  // the row's moves follow
    } else if (in_row == kRowMoves) {
      // Half circle to the next row, around the centre between the two rows.
      const bool forward = row % 2 == 0;
      const std::int64_t x = forward ? kRowMoves * kStepX : 0;
      out = Put(out, "N");
      out = PutInt(out, n++);
      out = Put(out, forward ? " G3 X" : " G2 X");
      out = PutFixed3(out, x);
      out = Put(out, " Y");
      out = PutFixed3(out, (row + 1) * kStepY);
      out = Put(out, " I");
      out = PutFixed3(out, x);
      out = Put(out, " J");
      out = PutFixed3(out, row * kStepY + kStepY / 2);
      *out++ = '\n';
      ++row;
      in_row = 0;
    } else {
      if (in_row < 0) in_row = 0;
      ++in_row;
      const bool forward = row % 2 == 0;
      const std::int64_t i = forward ? in_row : kRowMoves - in_row;
      const std::int64_t x = i * kStepX;
      const std::int64_t y = row * kStepY;
      const std::int64_t z = -1000 - (i * 37 + row * 53) % 800;  // -1.000 to -1.799
      out = Put(out, "N");
      out = PutInt(out, n++);
      out = Put(out, " G1 X");
      out = PutFixed3(out, x);
      out = Put(out, " Y");
      out = PutFixed3(out, y);
      out = Put(out, " Z");
      out = PutFixed3(out, z);
      if (line % 16 == 0) {
        out = Put(out, " F");
        out = PutInt(out, 1200 + (row % 3) * 300);
      }
      *out++ = '\n';
    }
    ++line;
  }
  const std::size_t size = static_cast<std::size_t>(out - buffer.data());
  written = written && std::fwrite(buffer.data(), 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

// The demo machine's planner settings.
inline files::PlannerSettings DemoPlannerSettings() {
  config::MachineParams params;
  const sim::ParameterBlock block = sim::DefaultMachineBlock();
  std::copy(block.begin(), block.end(), params.bytes.begin());
  config::ToWorkingUnits(&params);
  return files::ReadPlannerSettings(params, config::DeriveSpeeds(params).a_radius_mm, 1.0);
}

}  // namespace kovrane::bench
