/*
 * Starts programs through posix_spawn, in three ways that differ in who waits for the child.
 * StartProgram leaves that to a detached thread, RunProgram collects output until the pipes end
 * and then waits itself, and RunningProgram keeps the process and its output pipe until Stop or
 * destruction. Pipes are created close-on-exec and the child gets its end by dup2, whose copy
 * lacks that flag, so the child does not inherit the original descriptors.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/clock.h"

extern char** environ;

namespace kovrane::platform {
namespace {

// The pointers borrow the strings' storage, so `argv` must stay alive and unchanged while they are
// used. The closing null marks the end of the list for the spawn call.
std::vector<char*> ArgumentPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

int Spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions,
          pid_t* pid) {
  if (argv.empty() || argv[0].empty()) return EINVAL;
  auto pointers = ArgumentPointers(argv);
  const bool search = argv[0].find('/') == std::string::npos;
  return search ? posix_spawnp(pid, argv[0].c_str(), actions, nullptr, pointers.data(), environ)
                : posix_spawn(pid, argv[0].c_str(), actions, nullptr, pointers.data(), environ);
}

// Closes both ends of the pipes on every path.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int& f : fd) {
      if (f >= 0) close(f);
    }
  }
  void CloseWrite() {
    close(fd[1]);
    // Marked as closed so that the destructor does not close the number again, which may by then
    // belong to another open file.
    fd[1] = -1;
  }
};

}  // namespace

int StartProgram(const std::vector<std::string>& argv, pid_t* pid) {
  pid_t child = 0;
  if (const int error = Spawn(argv, nullptr, &child)) return error;
  if (pid) *pid = child;
  // The started program outlives the call; a detached waiter reaps it so that it never lingers
  // as a zombie. Ignoring SIGCHLD instead would break RunProgram's wait.
  std::thread([child] {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

int RunProgram(const std::vector<std::string>& argv, std::string* output, int* exit_status,
               std::string* error_output) {
  Pipe out, err;
  if (pipe2(out.fd, O_CLOEXEC) != 0 || pipe2(err.fd, O_CLOEXEC) != 0) return errno;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
  if (error_output) posix_spawn_file_actions_adddup2(&actions, err.fd[1], STDERR_FILENO);
  pid_t pid = 0;
  const int spawn_error = Spawn(argv, &actions, &pid);
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error) return spawn_error;
  // The parent must give up its write ends before reading; while it held one, the pipe would never
  // report its end and the loop below would not finish.
  out.CloseWrite();
  err.CloseWrite();

  // Drain both pipes together so a child that fills one while we read the other cannot stall.
  std::string sink;
  pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
  // Without `error_output` the child was not given the second pipe, so that pipe has no writer
  // left and ends on its first read.
  std::string* targets[2] = {output ? output : &sink, error_output ? error_output : &sink};
  int open_count = 2;
  char buffer[4096];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        targets[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips negative descriptors, so a finished pipe no longer wakes the loop. The real
        // descriptor stays in its Pipe, which closes it on return.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }

  int status = 0;
  // Waiting comes after draining: a child blocked on a full pipe could not exit.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  if (exit_status) {
    *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return 0;
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0) Stop(SIGKILL);
  if (output_ >= 0) close(output_);
}

int RunningProgram::Start(const std::vector<std::string>& argv) {
  Pipe out;
  if (pipe2(out.fd, O_CLOEXEC) != 0) return errno;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
  const int error = Spawn(argv, &actions, &pid_);
  posix_spawn_file_actions_destroy(&actions);
  if (error) {
    pid_ = -1;
    return error;
  }
  output_ = out.fd[0];
  out.fd[0] = -1;  // kept; the write end closes with `out`
  return 0;
}

std::string RunningProgram::ReadLine(int timeout_ms) {
  std::string line;
  // One deadline covers the whole line, so a program that trickles out bytes cannot extend the
  // wait.
  const std::int64_t deadline = TickMs() + timeout_ms;
  char c = 0;
  while (line.empty() || line.back() != '\n') {
    pollfd item{output_, POLLIN, 0};
    const std::int64_t left = deadline - TickMs();
    // Reading a single byte at a time leaves whatever follows the newline in the pipe for the next
    // call.
    if (left <= 0 || poll(&item, 1, static_cast<int>(left)) <= 0 || read(output_, &c, 1) != 1) {
      break;
    }
    line += c;
  }
  return line;
}

int RunningProgram::Stop(int signal_number) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal_number);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Forgetting the reaped process makes a second Stop return -1 instead of signalling a number the
  // system may have reused.
  pid_ = -1;
  // A child killed by SIGKILL, signal 9, gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace kovrane::platform
