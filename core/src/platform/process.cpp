#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/error.hpp"

extern char** environ;

namespace kestrune::platform {
namespace {

std::error_code os_error(int code) {
  return {code, std::generic_category()};
}

// The attributes and descriptor actions of one spawn, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    attr_ok_ = posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok_) posix_spawnattr_destroy(&attr_);
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 or the error number.
  int configure(ChildStdio stdio) {
    if (!attr_ok_ || !actions_ok_) return ENOMEM;
    // Signals we ignore or block (SIGPIPE, a worker's mask) are not the child's business.
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    if (int e = posix_spawnattr_setsigmask(&attr_, &empty)) return e;
    if (int e = posix_spawnattr_setsigdefault(&attr_, &all)) return e;
    if (int e = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF))
      return e;
    if (stdio == ChildStdio::Null) {
      if (int e = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0))
        return e;
      for (int fd : {1, 2}) {
        if (int e = posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", O_WRONLY, 0))
          return e;
      }
    }
    // Only the standard descriptors cross, whatever the caller opened without O_CLOEXEC.
    return posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_{};
  posix_spawn_file_actions_t actions_{};
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

std::expected<pid_t, std::error_code> spawn(const std::vector<std::string>& argv,
                                            ChildStdio stdio) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(os_error(ENOENT));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) {
    // An argument would end at its first NUL and reach the program cut.
    if (a.find('\0') != std::string::npos) return std::unexpected(os_error(EINVAL));
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  SpawnSetup setup;
  if (int e = setup.configure(stdio)) return std::unexpected(os_error(e));
  pid_t pid = 0;
  if (int e = posix_spawnp(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ))
    return std::unexpected(os_error(e));
  return pid;
}

std::expected<int, std::error_code> wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::expected<int, std::error_code> run_process(const std::vector<std::string>& argv,
                                                ChildStdio stdio) {
  auto pid = TRY(spawn(argv, stdio));
  return wait_for(pid);
}

std::expected<void, std::error_code> start_process(const std::vector<std::string>& argv,
                                                   ChildStdio stdio) {
  auto pid = TRY(spawn(argv, stdio));
  // Reaped when it ends, so it leaves no zombie behind for the life of our process.
  std::thread([p = pid] { (void)wait_for(p); }).detach();
  return {};
}

}  // namespace kestrune::platform
