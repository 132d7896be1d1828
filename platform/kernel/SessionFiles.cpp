// Opens the files and folders of the session so that no program writes
// through a link or into what another account planted (rules in Kernel.h).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelState.h"

namespace plat {

using namespace kernelimpl;

namespace {

constexpr const char* kThroughFd = "/proc/self/fd/";

// The group of a shared session, or false when the session is not shared.
bool SharedGroup(gid_t* group) {
  State& st = St();
  std::lock_guard<std::mutex> lock(st.sessionMu);
  *group = st.sessionGroup;
  return st.sessionShared;
}

std::string Octal(mode_t mode) {
  char text[8];
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string Problem(const struct stat& st, bool folder) {
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return folder ? "is not a directory" : "is not a regular file";
  gid_t group = 0;
  const bool shared = SharedGroup(&group);
  const bool own = st.st_uid == geteuid();
  if (!own && !(shared && st.st_gid == group)) {
    return "belongs to another account (uid " + std::to_string(st.st_uid) + ", gid " +
           std::to_string(st.st_gid) + ")";
  }
  if ((st.st_mode & S_IWOTH) != 0)
    return "may be written by others (mode " + Octal(st.st_mode) + ")";
  if (!folder && st.st_nlink != 1)
    return "has other names too (" + std::to_string(st.st_nlink) + " hard links)";
  if (folder && !own && (st.st_mode & S_ISVTX) == 0)
    return "has no sticky bit (mode " + Octal(st.st_mode) + ")";
  return "";
}

// The path as its reader knows it: a folder opened through PathThrough is named by its real path.
std::string Shown(const std::string& path) {
  if (path.rfind(kThroughFd, 0) != 0) return path;
  const size_t slash = path.find('/', strlen(kThroughFd));
  char real[PATH_MAX];
  const ssize_t n = readlink(path.substr(0, slash).c_str(), real, sizeof real - 1);
  if (n <= 0) return path;
  return std::string(real, static_cast<size_t>(n)) +
         (slash == std::string::npos ? "" : path.substr(slash));
}

int Refuse(const std::string& path, bool folder, const std::string& problem, int err) {
  SessionLog(std::string(folder ? "session folder " : "session file ") + Shown(path) + " " +
             problem + "; refusing it");
  errno = err;
  return -1;
}

// Checks what fd opened; closes it and says why when it is refused.
int Checked(int fd, const std::string& path, bool folder) {
  struct stat st {};
  std::string problem = fstat(fd, &st) != 0 ? std::string("cannot be examined: ") + strerror(errno)
                                            : Problem(st, folder);
  if (!problem.empty()) {
    close(fd);
    return Refuse(path, folder, problem, EACCES);
  }
  ShareSessionFile(fd);
  return fd;
}

}  // namespace

int OpenSessionFile(const std::string& path, bool create) {
  const int fd =
      open(path.c_str(),
           O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0),
           SessionFileMode());
  if (fd < 0) return errno == ELOOP ? Refuse(path, false, "is a symbolic link", ELOOP) : -1;
  return Checked(fd, path, false);
}

int OpenSessionFolder(const std::string& path) {
  // An existing folder is the usual case; anything else shows when opening it.
  mkdir(path.c_str(), 0700);
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    struct stat st {};
    const int err = errno;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return Refuse(path, true, "is a symbolic link", ELOOP);
    errno = err;
    return -1;
  }
  return Checked(fd, path, true);
}

int OpenSessionSocket(const std::string& path) {
  const int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) return fd;
  close(fd);
  return Refuse(path, false, S_ISLNK(st.st_mode) ? "is a symbolic link" : "is not a socket",
                ECONNREFUSED);
}

std::string PathThrough(int folderFd) { return kThroughFd + std::to_string(folderFd); }

void SessionLog(const std::string& text) {
  std::function<void(const std::string&)> sink;
  {
    State& st = St();
    std::lock_guard<std::mutex> lock(st.debugMu);
    auto& said = st.sessionLogSaid;
    if (std::find(said.begin(), said.end(), text) != said.end()) return;
    if (said.size() >= 256) said.erase(said.begin());  // bounded: the oldest may come again
    said.push_back(text);
    sink = st.sessionLog;
  }
  if (sink) {
    sink(text);
    return;
  }
  const std::string line = std::string(program_invocation_short_name) + ": " + text + "\n";
  if (write(2, line.data(), line.size()) < 0) {
    // Nothing sensible to do when standard error is gone.
  }
}

void SetSessionLog(std::function<void(const std::string&)> sink) {
  State& st = St();
  std::lock_guard<std::mutex> lock(st.debugMu);
  st.sessionLog = std::move(sink);
}

}  // namespace plat
