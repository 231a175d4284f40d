// Runs a command with SQLITE_TMPDIR set to a folder watched with inotify and
// prints every file created in it meanwhile. Listing the folder afterwards
// would prove nothing: SQLite unlinks a temporary file as soon as it opens it.
// usage: kestrune-watch-created FOLDER COMMAND [ARG...]
// Exits 0 when the command succeeded and nothing was created, 1 when files
// were created, 2 when the watch or the command failed.
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FOLDER COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  const char* folder = argv[1];
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0 || inotify_add_watch(fd, folder, IN_CREATE | IN_MOVED_TO) < 0) {
    std::fprintf(stderr, "cannot watch %s: %s\n", folder, std::strerror(errno));
    return 2;
  }
  if (setenv("SQLITE_TMPDIR", folder, 1) != 0) return 2;
  pid_t pid = 0;
  if (int rc = posix_spawnp(&pid, argv[2], nullptr, nullptr, argv + 2, environ); rc != 0) {
    std::fprintf(stderr, "cannot run %s: %s\n", argv[2], std::strerror(rc));
    return 2;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return 2;

  std::vector<std::string> created;
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (char* p = buffer; p < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      if (event->mask & IN_Q_OVERFLOW) created.emplace_back("(more than the queue holds)");
      if (event->len > 0) created.emplace_back(event->name);
      p += sizeof(inotify_event) + event->len;
    }
  }
  for (const auto& name : created) std::fprintf(stderr, "created: %s\n", name.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[2], status);
    return 2;
  }
  return created.empty() ? 0 : 1;
}
