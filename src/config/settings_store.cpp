#include "config/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>

namespace kovrane::config {
namespace {

// Which version of the file a cache holds.
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileIdentity Of(const struct stat& info) {
    return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
  }
  bool operator==(const FileIdentity& other) const {
    auto same = [](const timespec& a, const timespec& b) {
      return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return exists == other.exists && device == other.device && inode == other.inode &&
           size == other.size && same(modified, other.modified) && same(changed, other.changed);
  }
};

struct Cache {
  std::mutex mutex;  // guards the fields below and serialises this process's writers
  std::string path;
  bool valid = false;
  FileIdentity identity;
  RegistryData data;
  std::function<void(const std::string&)> reporter;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

// Holds an flock on the store's companion lock file for a scope.
class FileLock {
 public:
  FileLock(const std::string& path, int operation) {
    fd_ = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (flock(fd_, operation) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool ReadWhole(int fd, std::string* text) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text->append(buffer, static_cast<std::size_t>(n));
  }
}

void Report(Cache& cache, const std::string& text) {
  if (cache.reporter) {
    cache.reporter(text);
  } else {
    std::fprintf(stderr, "kovrane: %s\n", text.c_str());
  }
}

// Moves a damaged store aside, under the writers' lock (taken here unless the caller holds it)
// so that a file just replaced by a writer is never the one moved.
void SetAside(Cache& cache, const FileIdentity& damaged, const std::string& why, bool locked) {
  std::optional<FileLock> lock;
  if (!locked) lock.emplace(cache.path, LOCK_EX);
  struct stat info {};
  if (stat(cache.path.c_str(), &info) != 0 || !(FileIdentity::Of(info) == damaged)) return;
  const std::string aside = cache.path + ".damaged";
  if (rename(cache.path.c_str(), aside.c_str()) == 0) {
    Report(cache, "the settings file " + cache.path + " is damaged (" + why + "); it was kept as " +
                      aside + " and the defaults are used");
  } else {
    Report(cache, "the settings file " + cache.path + " is damaged (" + why +
                      ") and could not be set aside; the defaults are used");
  }
}

// Brings the cache up to the file as it is now. Called with cache.mutex held, and with the
// file lock when `locked`.
void Refresh(Cache& cache, bool locked = false) {
  if (cache.path.empty()) cache.path = SettingsFilePath();
  struct stat info {};
  if (stat(cache.path.c_str(), &info) != 0) {
    if (!cache.valid || cache.identity.exists) {
      cache.data = RegistryData();
      cache.identity = FileIdentity();
      cache.valid = true;
    }
    return;
  }
  if (cache.valid && FileIdentity::Of(info) == cache.identity) return;

  const int fd = open(cache.path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string text;
  struct stat opened {};
  if (fd < 0 || fstat(fd, &opened) != 0 || !ReadWhole(fd, &text)) {
    if (fd >= 0) close(fd);
    cache.data = RegistryData();  // unreadable now: defaults, and look again next time
    cache.valid = false;
    return;
  }
  close(fd);
  const FileIdentity identity = FileIdentity::Of(opened);
  RegistryData data;
  std::vector<ParseProblem> problems;
  const bool parsed = ParseRegistryText(text, &data, &problems);
  if (!parsed || !problems.empty()) {
    const std::string why = !parsed ? "not a REGEDIT4 text"
                                    : "line " + std::to_string(problems.front().line) + ": " +
                                          problems.front().what;
    SetAside(cache, identity, why, locked);
    cache.data = RegistryData();
    cache.identity = FileIdentity();
    cache.valid = false;
    return;
  }
  cache.data = std::move(data);
  cache.identity = identity;
  cache.valid = true;
}

// Writes `data` as the new store. Called with cache.mutex and the file lock held.
int Replace(Cache& cache, const RegistryData& data) {
  const std::filesystem::path path(cache.path);
  std::error_code error;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
  const std::string temporary = cache.path + ".tmp";  // one writer at a time: one name
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 221;
  const std::string text = FormatRegistryText(data);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // Each version's modification time is later than the last one's, even within one clock tick.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (cache.identity.exists) {
    const timespec& last = cache.identity.modified;
    if (now.tv_sec < last.tv_sec || (now.tv_sec == last.tv_sec && now.tv_nsec <= last.tv_nsec)) {
      now = last;
      if (++now.tv_nsec == 1'000'000'000) {
        now.tv_nsec = 0;
        ++now.tv_sec;
      }
    }
  }
  const timespec times[2] = {now, now};
  const bool ok = written == text.size() && futimens(fd, times) == 0 && fsync(fd) == 0;
  struct stat info {};
  const bool stated = fstat(fd, &info) == 0;
  if (close(fd) != 0 || !ok || !stated || rename(temporary.c_str(), cache.path.c_str()) != 0) {
    unlink(temporary.c_str());
    return 223;
  }
  const int directory = open(path.has_parent_path() ? path.parent_path().c_str() : ".",
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    fsync(directory);
    close(directory);
  }
  // rename() changes the file's change time: take the identity from the path now.
  if (stat(cache.path.c_str(), &info) == 0) {
    cache.data = data;
    cache.identity = FileIdentity::Of(info);
    cache.valid = true;
  } else {
    cache.valid = false;
  }
  return 0;
}

template <typename Change>
int Update(Change change) {
  Cache& cache = TheCache();
  std::lock_guard guard(cache.mutex);
  if (cache.path.empty()) cache.path = SettingsFilePath();
  std::error_code error;
  const std::filesystem::path path(cache.path);
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
  FileLock lock(cache.path, LOCK_EX);
  if (!lock.held()) return 221;
  Refresh(cache, /*locked=*/true);
  RegistryData data = cache.data;
  change(&data);
  return Replace(cache, data);
}

}  // namespace

std::string SettingsFilePath() {
  const char* named = std::getenv(kSettingsFileVariable);
  if (named && *named) return named;
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config_home && *config_home) {
    base = config_home;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.config";
  }
  return base + "/kovrane/registry.reg";
}

void SetSettingsProblemReporter(std::function<void(const std::string&)> reporter) {
  Cache& cache = TheCache();
  std::lock_guard guard(cache.mutex);
  cache.reporter = std::move(reporter);
}

bool ReadStoredValue(std::string_view key, std::string_view name, RegistryValue* value) {
  Cache& cache = TheCache();
  std::lock_guard guard(cache.mutex);
  Refresh(cache);
  const RegistryValue* found = cache.data.Find(key, name);
  if (!found) return false;
  *value = *found;
  return true;
}

int WriteStoredValue(std::string_view key, RegistryValue value) {
  return Update([&](RegistryData* data) { data->Set(key, std::move(value)); });
}

int MergeIntoStore(const RegistryData& data) {
  return Update([&](RegistryData* stored) { stored->Merge(data); });
}

RegistryData StoreSnapshot() {
  Cache& cache = TheCache();
  std::lock_guard guard(cache.mutex);
  Refresh(cache);
  return cache.data;
}

int ImportRegistryFile(const std::string& path, std::vector<std::string>* problems) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 236 : 221;
  std::string text;
  const bool read_all = ReadWhole(fd, &text);
  close(fd);
  if (!read_all) return 221;
  RegistryData data;
  std::vector<ParseProblem> found;
  if (!ParseRegistryText(text, &data, &found)) return 222;
  if (problems) {
    for (const ParseProblem& problem : found) {
      problems->push_back("line " + std::to_string(problem.line) + ": " + problem.what);
    }
  }
  return MergeIntoStore(data);
}

int ExportRegistryFile(const std::string& path) {
  const std::string text = FormatRegistryText(StoreSnapshot());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 221;
  const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && ok ? 0 : 223;
}

void ForgetStoreCache() {
  Cache& cache = TheCache();
  std::lock_guard guard(cache.mutex);
  cache.valid = false;
  cache.path.clear();
  cache.data = RegistryData();
}

}  // namespace kovrane::config
