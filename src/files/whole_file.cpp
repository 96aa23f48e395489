// One read of the whole file, its size taken from the open descriptor so that a file that
// changes size while being read is caught as a short read.
#include "files/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>

#include "shell/error_codes.h"
#include "shell/wait_bar.h"

namespace kovrane::files {
namespace {

constexpr std::size_t kReadPiece = 8u << 20;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

int ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return err::kFileCannotOpen;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return err::kFileCannotOpen;
  const auto size = static_cast<std::size_t>(status.st_size);
  try {
    bytes->resize(size);
  } catch (const std::bad_alloc&) {
    return err::kNoMemoryToRead;
  } catch (const std::length_error&) {
    return err::kNoMemoryToRead;
  }
  std::size_t done = 0;
  while (done < size) {
    // In pieces, the windows kept alive between them: a large program takes a while.
    const ssize_t got = ::read(file.get(), bytes->data() + done, std::min(size - done, kReadPiece));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return err::kFileRead;
    done += static_cast<std::size_t>(got);
    shell::PumpMessages();
  }
  return 0;
}

}  // namespace kovrane::files
