#include "platform/private_launch.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/unique_fd.hpp"

namespace quillmere::platform {

namespace {

std::string os_error(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

bool write_all(int fd, std::span<const unsigned char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The written file, opened again and read whole. The descriptor is kept: it is what gets started, so the
// program that runs is the one whose bytes were checked, whatever happens at its path meanwhile.
struct ReadBack {
  UniqueFd fd;
  std::vector<unsigned char> bytes;
};

std::expected<ReadBack, std::string> read_back(const std::string& path, std::size_t expected) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(os_error("reopen"));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      static_cast<std::size_t>(st.st_size) != expected)
    return std::unexpected(std::string("the written file is not the one written"));
  std::vector<unsigned char> bytes(expected);
  std::size_t done = 0;
  while (done < expected) {
    const ssize_t n = ::read(fd.get(), bytes.data() + done, expected - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(os_error("read back"));
    done += static_cast<std::size_t>(n);
  }
  return ReadBack{std::move(fd), std::move(bytes)};
}

// Double fork: the program runs in a session of its own, is reparented away from this process and inherits
// no descriptor but its standard streams (and, for a script, its own file, which the interpreter reads
// through /dev/fd). A failed exec reports its errno through a close-on-exec pipe; once the pipe reads its
// end without a word, the program has been started.
std::expected<void, std::string> spawn_detached(const UniqueFd& program, bool script,
                                                const std::string& name) {
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return std::unexpected(os_error("pipe"));
  UniqueFd read_end(channel[0]);
  UniqueFd write_end(channel[1]);
  const pid_t child = ::fork();
  if (child < 0) return std::unexpected(os_error("fork"));
  if (child == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    if (script) (void)::fcntl(program.get(), F_SETFD, 0);
    char* const argv[] = {const_cast<char*>(name.c_str()), nullptr};
    ::fexecve(program.get(), argv, environ);
    const int error = errno;
    (void)!::write(channel[1], &error, sizeof error);
    ::_exit(127);
  }
  write_end.reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(std::string("fork failed"));
  int error = 0;
  ssize_t n;
  while ((n = ::read(read_end.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (n > 0) {
    errno = error;
    return std::unexpected(os_error("exec"));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> start_private_copy(std::span<const unsigned char> bytes,
                                                    std::string_view file_name,
                                                    const WrittenBytesCheck& check) {
  if (file_name.empty() || file_name == "." || file_name == ".." ||
      file_name.find('/') != std::string_view::npos)
    return std::unexpected(std::string("not a plain file name"));
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/quillmere-update-XXXXXX";
  if (!::mkdtemp(folder.data())) return std::unexpected(os_error("mkdtemp"));  // mode 0700
  const std::string path = folder + "/" + std::string(file_name);
  {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!fd) return std::unexpected(os_error("create"));
    // The mode is set explicitly, whatever the umask.
    if (::fchmod(fd.get(), 0700) != 0 || !write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
      ::unlink(path.c_str());
      ::rmdir(folder.c_str());
      return std::unexpected(os_error("write"));
    }
  }
  auto written = read_back(path, bytes.size());
  std::expected<void, std::string> started =
      std::unexpected(written ? std::string("the written bytes did not pass the check") : written.error());
  if (written && check(written->bytes)) {
    const bool script = written->bytes.size() >= 2 && written->bytes[0] == '#' && written->bytes[1] == '!';
    started = spawn_detached(written->fd, script, std::string(file_name));
  }
  // A program started from its descriptor no longer needs its path: the folder goes whatever the outcome.
  ::unlink(path.c_str());
  ::rmdir(folder.c_str());
  return started;
}

}  // namespace quillmere::platform
