#include "config/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/error_codes.h"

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

// Holds an flock on the store's companion lock file for a scope. A writer stopped while holding
// it (a process suspended, not killed: a killed one releases it) must not stop every other
// writer for ever, so the wait is bounded.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    fd_ = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      status_ = err::kFileCannotOpenOrCreate;
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
        status_ = errno == EWOULDBLOCK ? err::kSettingsBusy : err::kFileCannotOpenOrCreate;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    status_ = 0;
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  // 0 when held, else the write's error.
  int status() const { return status_; }

 private:
  static constexpr auto kLockWait = std::chrono::seconds(5);
  int fd_ = -1;
  int status_ = err::kFileCannotOpenOrCreate;
};

// Reads the whole file: 0, 221 when reading fails, or 228 beyond what any store holds.
int ReadBounded(int fd, std::string* text) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return err::kFileCannotOpenOrCreate;
    }
    text->append(buffer, static_cast<std::size_t>(n));
    if (text->size() > kMaxRegistryFileBytes) return err::kFileTooLarge;
  }
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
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
  if (!locked) lock.emplace(cache.path);
  struct stat info {};
  if (stat(cache.path.c_str(), &info) != 0 || !(FileIdentity::Of(info) == damaged)) return;
  const std::string aside = cache.path + ".damaged";
  if ((!lock || lock->status() == 0) && rename(cache.path.c_str(), aside.c_str()) == 0) {
    Report(cache, "the settings file " + cache.path + " is damaged (" + why + "); it was kept as " +
                      aside + " and the defaults are used");
  } else {
    Report(cache, "the settings file " + cache.path + " is damaged (" + why +
                      ") and could not be set aside; the defaults are used");
  }
}

// A copy of a store whose unreadable lines the next write will leave out, for the administrator.
// Readers take no lock, hence a temporary of this process's own.
bool KeepCopy(const std::string& aside, std::string_view text) {
  const std::string temporary = aside + "." + std::to_string(getpid());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, text);
  if (close(fd) != 0 || !written || rename(temporary.c_str(), aside.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::string Describe(const ParseProblem& problem) {
  return "line " + std::to_string(problem.line) + ": " + problem.what;
}

// Brings the cache up to the file as it is now. Called with cache.mutex held, and with the
// file lock when `locked`. False when the file is there but cannot be read at the moment
// (EACCES, EMFILE, ...): the cache then serves the defaults, and no write may start from them.
bool Refresh(Cache& cache, bool locked = false) {
  if (cache.path.empty()) cache.path = SettingsFilePath();
  auto unreadable = [&cache] {
    cache.data = RegistryData();  // look again next time
    cache.valid = false;
    return false;
  };
  struct stat info {};
  if (stat(cache.path.c_str(), &info) != 0) {
    if (errno != ENOENT) return unreadable();
    if (!cache.valid || cache.identity.exists) {
      cache.data = RegistryData();
      cache.identity = FileIdentity();
      cache.valid = true;
    }
    return true;
  }
  if (cache.valid && FileIdentity::Of(info) == cache.identity) return true;

  const int fd = open(cache.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unreadable();
  std::string text;
  struct stat opened {};
  const int read_status =
      fstat(fd, &opened) == 0 ? ReadBounded(fd, &text) : err::kFileCannotOpenOrCreate;
  close(fd);
  if (read_status == err::kFileCannotOpenOrCreate) return unreadable();
  const FileIdentity identity = FileIdentity::Of(opened);
  RegistryData data;
  std::vector<ParseProblem> problems;
  const bool parsed = read_status == 0 && ParseRegistryText(text, &data, &problems);
  if (!parsed || (!problems.empty() && data.empty())) {  // nothing in it can be used
    std::string why = "not a REGEDIT4 text";
    if (read_status == err::kFileTooLarge) {
      why = "larger than " + std::to_string(kMaxRegistryFileBytes) + " bytes";
    } else if (parsed) {
      why = Describe(problems.front());
    }
    SetAside(cache, identity, why, locked);
    cache.data = RegistryData();
    cache.identity = FileIdentity();
    cache.valid = false;
    return true;
  }
  if (!problems.empty()) {
    // The good values stay in force; the next write leaves the unreadable lines out.
    std::string which = Describe(problems.front());
    if (problems.size() > 1) which += ", and " + std::to_string(problems.size() - 1) + " more";
    const std::string aside = cache.path + ".damaged";
    Report(cache, "the settings file " + cache.path + " has lines that cannot be read (" + which +
                      "); they are ignored and the other values are used" +
                      (KeepCopy(aside, text) ? "; the file as it was is kept as " + aside : ""));
  }
  cache.data = std::move(data);
  cache.identity = identity;
  cache.valid = true;
  return true;
}

// Writes `data` as the new store. Called with cache.mutex and the file lock held.
int Replace(Cache& cache, const RegistryData& data) {
  const std::filesystem::path path(cache.path);
  std::error_code error;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
  const std::string text = FormatRegistryText(data);
  if (!WithinRegistryLimits(text)) return err::kFileTooLarge;  // it could not be read back
  const std::string temporary = cache.path + ".tmp";  // one writer at a time: one name
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return err::kFileCannotOpenOrCreate;
  const bool written = WriteAll(fd, text);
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
  const bool ok = written && futimens(fd, times) == 0 && fsync(fd) == 0;
  struct stat info {};
  const bool stated = fstat(fd, &info) == 0;
  if (close(fd) != 0 || !ok || !stated || rename(temporary.c_str(), cache.path.c_str()) != 0) {
    unlink(temporary.c_str());
    return err::kFileWrite;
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
  FileLock lock(cache.path);
  if (const int refused = lock.status()) return refused;
  // Rewriting it from nothing would lose it.
  if (!Refresh(cache, /*locked=*/true)) return err::kFileCannotOpenOrCreate;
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
  if (fd < 0) return errno == ENOENT ? err::kFileNotFound : err::kFileCannotOpenOrCreate;
  std::string text;
  const int read_status = ReadBounded(fd, &text);
  close(fd);
  if (read_status) return read_status;
  RegistryData data;
  std::vector<ParseProblem> found;
  if (!ParseRegistryText(text, &data, &found)) return err::kFileRead;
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
  if (!file) return err::kFileCannotOpenOrCreate;
  const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && ok ? 0 : err::kFileWrite;
}

void ForgetStoreCache() {
  Cache& cache = TheCache();
  std::lock_guard guard(cache.mutex);
  cache.valid = false;
  cache.path.clear();
  cache.data = RegistryData();
}

}  // namespace kovrane::config
