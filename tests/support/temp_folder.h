// A folder of the test's own under the system's temporary directory, made with the object and
// removed with it. The process id and a counter name it, so that tests running side by side, or
// one after another in the same process, never share a folder or find another's leftovers.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace kovrane::test {

class TempFolder {
 public:
  explicit TempFolder(const std::string& stem = "kovrane-test")
      : path_(std::filesystem::temp_directory_path() /
              (stem + "-" + std::to_string(getpid()) + "-" + std::to_string(NextSerial()))) {
    std::filesystem::remove_all(path_);  // left by an earlier process with the same id
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  static int NextSerial() {
    static std::atomic<int> serial{0};
    return ++serial;
  }

  std::filesystem::path path_;
};

// A file's bytes; empty when it cannot be read.
inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace kovrane::test
