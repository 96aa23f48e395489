/*
 * Settles on one folder by trying in turn the path given to SetProgramDirectory, the environment
 * variable, the executable's folder if writable, and the user's data folder. ProgramDirectory
 * works this out afresh on each call, and EnterProgramDirectory creates the result and changes
 * into it. The mutex covers only the override, the one piece of state kept between calls.
 */
#include "platform/program_dir.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace kovrane::platform {
namespace {

std::mutex g_mutex;  // guards g_override
std::string g_override;

int CreateDirectories(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return error.value();
  return std::filesystem::is_directory(path, error) ? 0 : ENOTDIR;
}

std::string UserDataDirectory() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && *data_home) return WithTrailingSlash(data_home) + "kovrane/";
  const char* home = std::getenv("HOME");
  return WithTrailingSlash(home && *home ? home : "/tmp") + ".local/share/kovrane/";
}

}  // namespace

// Extra slashes are stripped before one is added, but a lone root survives: "data//" becomes
// "data/", "///" becomes "/", and an empty path means the current directory.
std::string WithTrailingSlash(std::string path) {
  if (path.empty()) return "./";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.back() != '/') path += '/';
  return path;
}

std::string ExecutableDirectory() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return WithTrailingSlash(std::filesystem::current_path(error).string());
  return WithTrailingSlash(exe.parent_path().string());
}

std::string ProgramDirectory() {
  {
    std::lock_guard lock(g_mutex);
    if (!g_override.empty()) return g_override;
  }
  const char* variable = std::getenv(kProgramDirVariable);
  if (variable && *variable) return WithTrailingSlash(variable);
  const std::string exe_dir = ExecutableDirectory();
  if (access(exe_dir.c_str(), W_OK) == 0) return exe_dir;
  return UserDataDirectory();
}

int SetProgramDirectory(const std::string& path) {
  // The folder is created before the override is stored, so a failure leaves the earlier choice in
  // force.
  if (!path.empty()) {
    if (const int error = CreateDirectories(path)) return error;
  }
  std::lock_guard lock(g_mutex);
  g_override = path.empty() ? std::string() : WithTrailingSlash(path);
  return 0;
}

int EnterProgramDirectory() {
  const std::string directory = ProgramDirectory();
  if (const int error = CreateDirectories(directory)) return error;
  return chdir(directory.c_str()) == 0 ? 0 : errno;
}

}  // namespace kovrane::platform
