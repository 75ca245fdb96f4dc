/*
 * Runs a program and its descendants as one job, watched by a separate host process that stands
 * between this process and the program. Job::start makes the output pipes, gives the program to a
 * waiting spare host or starts a fresh one, and waits for the host's first message. Later messages
 * report exits and the moment the job became empty. The queries take the state's mutex and drain
 * the socket without blocking; those that need live processes also search /proc for descendants of
 * the host. Once empty_at is set, scans return at once and terminate() succeeds without sending
 * anything.
 */
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_map>

#include "platform/job.hpp"
#include "platform/job_host.hpp"

extern char** environ;

namespace quillmere::platform {

namespace {

// Copies the entries into strings of its own, so later changes to the process environment do not
// reach the result. A null environ gives an empty list.
std::vector<std::string> capture_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

// Taken while the program's static objects are built, before main and before any toolkit runs.
const std::vector<std::string>& startup_environment_storage() {
  // Allocated once and never freed, so the list can still be read while other static objects are
  // destroyed at exit.
  static const std::vector<std::string>* const env = new std::vector<std::string>(capture_environment());
  return *env;
}
// The comma expression calls the storage function for its side effect, which forces the capture
// during static initialisation; the value itself is of no interest.
[[maybe_unused]] const bool startup_environment_taken = (startup_environment_storage(), true);

// The host program beside this one, or empty when there is none (the host is then a forked copy).
const std::string& job_host_program() {
  // Looked up once and kept for the life of the process, so a helper added or removed later goes
  // unnoticed here. The folder comes from the running executable's own link, not from the current
  // folder.
  static const std::string* const path = [] {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto* out = new std::string;
    if (!ec) {
      const auto candidate = self.parent_path() / "quillmere-job-host";
      if (::access(candidate.c_str(), X_OK) == 0) *out = candidate.string();
    }
    return out;
  }();
  return *path;
}

// The start time belongs with the pid wherever a process is identified: a pid can be reused, but
// the newcomer then has another start time. It is counted in clock ticks since boot.
struct ProcStat {
  int ppid = 0;
  char state = '?';
  std::uint64_t start = 0;
};

std::optional<ProcStat> read_proc_stat(int pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  const ssize_t r = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (r <= 0) return std::nullopt;
  std::string_view text(buf, static_cast<std::size_t>(r));
  // The process name stands in parentheses and may itself hold spaces or a ')', so the last ')'
  // marks its end. In "12 (a) b) S 7" that is the one before " S", and the state letter is two
  // characters further on.
  const auto paren = text.rfind(')');
  if (paren == std::string_view::npos || paren + 2 >= text.size()) return std::nullopt;
  ProcStat out;
  out.state = text[paren + 2];
  // Fields after the name: state is field 3; ppid 4; starttime 22.
  std::size_t field = 3;
  std::size_t pos = paren + 2;
  // Each space leads to the next field. From the state at field 3 the first step reaches ppid, and
  // nineteen steps reach field 22, where pos is left for the start time. A line that ends early
  // gives nothing.
  while (pos < text.size() && field < 22) {
    const auto space = text.find(' ', pos);
    if (space == std::string_view::npos) return std::nullopt;
    pos = space + 1;
    ++field;
    if (field == 4) std::from_chars(text.data() + pos, text.data() + text.size(), out.ppid);
  }
  if (field != 22) return std::nullopt;
  std::from_chars(text.data() + pos, text.data() + text.size(), out.start);
  return out;
}

// Finds the first line that begins with the key and returns the number after it: "VmHWM:    5120
// kB" with key "VmHWM:" gives 5120. The unit is not read, so callers multiply by 1024 where they
// need bytes. A file that cannot be opened gives nothing.
std::optional<std::uint64_t> status_field_kib(const std::string& path, std::string_view key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) {
      std::uint64_t v = 0;
      const char* p = line.data() + key.size();
      while (*p == ' ' || *p == '\t') ++p;
      if (std::from_chars(p, line.data() + line.size(), v).ec != std::errc()) return std::nullopt;
      return v;
    }
  }
  return std::nullopt;
}

// posix_spawn's two argument objects, destroyed with their scope.
struct FileActions {
  posix_spawn_file_actions_t actions;
  // The constructor cannot return a failure, so it is kept here. Check it before using actions;
  // the destructor uses it to decide whether there is anything to destroy.
  int error = ::posix_spawn_file_actions_init(&actions);
  FileActions() = default;
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (error == 0) ::posix_spawn_file_actions_destroy(&actions);
  }
};

// A started program begins with no signal blocked and every disposition at its default.
struct SpawnAttributes {
  posix_spawnattr_t attr;
  int error = ::posix_spawnattr_init(&attr);
  // Fixed before the constructor body reuses error for the later calls. Attributes whose setup
  // failed halfway are therefore still destroyed.
  const bool initialised = error == 0;
  SpawnAttributes() {
    if (!initialised) return;
    sigset_t none, defaults;
    ::sigemptyset(&none);
    ::sigfillset(&defaults);
    error = ::posix_spawnattr_setsigmask(&attr, &none);
    if (error == 0) error = ::posix_spawnattr_setsigdefault(&attr, &defaults);
    // Without these flags posix_spawn ignores the mask and the default set stored above.
    if (error == 0) error = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() {
    if (initialised) ::posix_spawnattr_destroy(&attr);
  }
};

// Lays the host's descriptors out in `actions`: `sources` on 3, 4, ... in their order, through numbers above
// all of them so no move overwrites a descriptor still to be moved; the source at `null_index` (/dev/null)
// also on 0..2; everything else closed.
int lay_out_host_descriptors(posix_spawn_file_actions_t& actions, const std::vector<int>& sources,
                             std::size_t null_index) {
  // With sources 9, 12, 4 and 7 the highest number is 12, so base becomes 13. The sources go to
  // 13..16 first and from there to 3..6.
  int base = job_host::host_null_fd;
  for (int fd : sources) base = std::max(base, fd);
  ++base;
  const int first = job_host::host_socket_fd;
  int e = 0;
  for (std::size_t i = 0; i < sources.size() && e == 0; ++i)
    e = ::posix_spawn_file_actions_adddup2(&actions, sources[i], base + static_cast<int>(i));
  // A descriptor made by dup2 does not carry close-on-exec, so these copies survive the exec
  // although the sources were opened with O_CLOEXEC.
  for (std::size_t i = 0; i < sources.size() && e == 0; ++i)
    e = ::posix_spawn_file_actions_adddup2(&actions, base + static_cast<int>(i), first + static_cast<int>(i));
  for (int fd = 0; fd < 3 && e == 0; ++fd)
    e = ::posix_spawn_file_actions_adddup2(&actions, first + static_cast<int>(null_index), fd);
  // Must come last, since it also closes the temporary copies at base and above. Four sources
  // close from 7 up, two from 5 up.
  if (e == 0)
    e = ::posix_spawn_file_actions_addclosefrom_np(&actions, first + static_cast<int>(sources.size()));
  return e;
}

// A host started ahead of the launch it serves: it waits, in the root folder and with no environment, for
// its program on the socket (see job_host.hpp). At most one waits; it exits when its socket closes.
struct SpareHost {
  pid_t pid = -1;
  UniqueFd socket;
};

// Hold this for any access to spare_slot(). It is never destroyed, so a launch during exit does
// not meet a dead mutex.
std::mutex& spare_mutex() {
  static std::mutex* const mutex = new std::mutex;
  return *mutex;
}

// No destructor runs for the slot. A spare still waiting when this process exits ends because its
// socket closes with the process.
std::optional<SpareHost>& spare_slot() {
  static auto* const slot = new std::optional<SpareHost>;
  return *slot;
}

// Blocks until the child has ended, starting again when a signal interrupts the wait. Any other
// error, such as the child having been reaped already, also ends the loop.
void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void stop_spare(SpareHost& spare) {
  // The socket has to close first: that ends the host's wait for a plan. Reaping first would block
  // on a host that is itself still waiting.
  spare.socket.reset();
  reap(spare.pid);
}

// Failure here is no error for the caller: the slot stays empty and start() launches a host in the
// ordinary way.
std::optional<SpareHost> spawn_spare(const std::string& helper) {
  int sock[2];
  // SOCK_SEQPACKET keeps message boundaries, so the plan arrives as one packet. Close-on-exec
  // keeps both ends out of unrelated children, where a stray copy would hide the closing of the
  // socket.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sock) != 0) return std::nullopt;
  UniqueFd ours(sock[0]), theirs(sock[1]);
  UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) return std::nullopt;
  FileActions layout;
  SpawnAttributes attributes;
  if (layout.error != 0 || attributes.error != 0) return std::nullopt;
  if (lay_out_host_descriptors(layout.actions, {theirs.get(), null_fd.get()}, 1) != 0 ||
      ::posix_spawn_file_actions_addchdir_np(&layout.actions, "/") != 0) {
    return std::nullopt;
  }
  // With no argument after its own name the host program sees argc below 2 and waits for a plan.
  char* argv[] = {const_cast<char*>(helper.c_str()), nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, helper.c_str(), &layout.actions, &attributes.attr, argv, envp) != 0)
    return std::nullopt;
  // On return theirs closes in this process, so the host holds the other end and its death shows
  // as the end of the socket.
  return SpareHost{pid, std::move(ours)};
}

// Hands the program to a spare host, with the descriptors that become its output, error and input. False
// when the plan does not fit one packet or the host is gone; the spare is then of no use.
bool hand_plan(const SpareHost& spare, const std::string& program, const std::string& cwd,
               const std::vector<std::string>& args, const std::vector<std::string>& env, int out_fd,
               int err_fd, int in_fd) {
  // The packet's text part: program, folder, arguments, environment, each followed by a NUL.
  // Program "/g/a" in "/g" with itself as the one argument and no environment takes 5 + 3 + 5 = 13
  // bytes.
  std::string texts;
  auto add = [&texts](const std::string& text) {
    // A text with a NUL inside would arrive as two, and every text after it would be taken for the
    // wrong item.
    if (text.find('\0') != std::string::npos) return false;
    texts.append(text).push_back('\0');
    return true;
  };
  bool whole = add(program) && add(cwd);
  for (const auto& a : args) whole = whole && add(a);
  for (const auto& e : env) whole = whole && add(e);
  // The receiver's buffer has exactly this limit and it rejects a truncated packet, so a larger
  // plan is refused here and start() uses a fresh host.
  if (!whole || texts.size() + sizeof(job_host::PlanHeader) > job_host::plan_packet_limit) return false;
  job_host::PlanHeader header;
  header.argc = static_cast<std::uint32_t>(args.size());
  header.envc = static_cast<std::uint32_t>(env.size());
  header.bytes = static_cast<std::uint32_t>(texts.size());
  iovec parts[2] = {{&header, sizeof header}, {texts.data(), texts.size()}};
  // The order must match the targets in the receiver: output, error, then the null input.
  const int fds[job_host::plan_descriptors] = {out_fd, err_fd, in_fd};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof fds);
  std::memcpy(CMSG_DATA(rights), fds, sizeof fds);
  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a host that has died into an error return; otherwise SIGPIPE could end
    // the launcher.
    sent = ::sendmsg(spare.socket.get(), &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // True means that the packet was queued whole. Whether the program really started is known from
  // the first message that start() waits for.
  return sent == static_cast<ssize_t>(sizeof header + texts.size());
}

}  // namespace

const std::vector<std::string>& startup_environment() {
  return startup_environment_storage();
}

// The mutex guards the other members once the job has been handed out; functions ending in _locked
// expect it to be held. start() fills the state without it because nobody else has the job yet.
struct Job::State {
  std::mutex mutex;
  UniqueFd socket;
  std::map<int, JobExit> exits;
  // Pid and start time of each process noticed so far; the size is the total count. A start of 0
  // marks a process known from its exit message alone.
  std::set<std::pair<int, std::uint64_t>> seen;
  // Set once and never cleared. From then on the job has no members for the queries here.
  std::optional<std::chrono::steady_clock::time_point> empty_at;
  std::optional<std::int32_t> terminated_code;
  std::uint64_t peak = 0;
  // Tells a peak of zero that may be reported from having no sample at all.
  bool sampled = false;
};

// Puts a spare host in the slot so that the next start() need not pay for starting one. Without
// the helper program there is no spare, and start() forks its host.
void Job::prepare() {
  const std::string& helper = job_host_program();
  if (helper.empty()) return;
  std::lock_guard lock(spare_mutex());
  std::optional<SpareHost>& slot = spare_slot();
  if (slot) {
    int status = 0;
    // WNOHANG tests and reaps in one call: a spare that has ended leaves no zombie, and just its
    // socket remains to be dropped.
    if (::waitpid(slot->pid, &status, WNOHANG) == 0) return;  // still waiting
    slot->socket.reset();  // it ended (or was killed) before its launch: start another
    slot.reset();
  }
  slot = spawn_spare(helper);
}

// Gives back the job with the read ends of the program's output and error pipes, after the host
// has confirmed the start. Failures come back as errno values in the generic category.
std::expected<Job::Started, std::error_code> Job::start(const JobSpawn& spawn) {
  auto fail = [](int e) { return std::unexpected(std::error_code(e, std::generic_category())); };
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(errno);
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(errno);
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);
  widen_pipe(out_pipe[0]);
  widen_pipe(err_pipe[0]);
  UniqueFd null_read(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_read) return fail(errno);

  const std::string program = spawn.program.string();
  const std::string cwd = spawn.working_directory.string();
  std::vector<std::string> args;
  // The program's path is its own first argument, so this list serves as the complete argv.
  args.push_back(program);
  args.insert(args.end(), spawn.arguments.begin(), spawn.arguments.end());

  pid_t host = -1;
  UniqueFd host_socket;
  std::optional<SpareHost> spare;
  {
    std::lock_guard lock(spare_mutex());
    // Taking the spare out under the lock means two launches at once cannot get the same host. The
    // lock is released before the plan is sent or a useless spare is reaped, which may take time.
    spare.swap(spare_slot());
  }
  if (spare) {
    // A host that waits already: it only has to start the program.
    if (hand_plan(*spare, program, cwd, args, spawn.environment, out_write.get(), err_write.get(),
                  null_read.get())) {
      host = spare->pid;
      host_socket = std::move(spare->socket);
    } else {
      // host is still -1 after this, so the launch goes on with a fresh host below.
      stop_spare(*spare);
    }
  }

  if (host < 0) {
    int sock[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sock) != 0) return fail(errno);
    UniqueFd ours(sock[0]), theirs(sock[1]);

    // Everything the host needs is built here, before the fork.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A copy, because envp needs writable text and spawn is const. It must outlive the spawn or
    // fork that reads envp.
    std::vector<std::string> env = spawn.environment;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    FileActions actions;
    SpawnAttributes attributes;
    if (actions.error != 0) return fail(actions.error);
    if (attributes.error != 0) return fail(attributes.error);
    // The host carries these actions out when it starts the program, so the numbers are those of
    // the host's layout, not of this process. Closing from 3 up follows the copies, since it
    // closes their sources.
    int e = ::posix_spawn_file_actions_adddup2(&actions.actions, job_host::host_null_fd, 0);
    if (e == 0) e = ::posix_spawn_file_actions_adddup2(&actions.actions, job_host::host_out_fd, 1);
    if (e == 0) e = ::posix_spawn_file_actions_adddup2(&actions.actions, job_host::host_err_fd, 2);
    if (e == 0) e = ::posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3);
    if (e == 0) e = ::posix_spawn_file_actions_addchdir_np(&actions.actions, cwd.c_str());
    if (e != 0) return fail(e);

    // Used by the forked host alone; the helper program builds a plan of its own from its
    // arguments and environment.
    job_host::Plan plan;
    plan.program = program.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.actions = &actions.actions;
    plan.attr = &attributes.attr;
    // In the order of the host's numbers: socket on 3, output on 4, error on 5, null input on 6.
    const int sources[4] = {theirs.get(), out_write.get(), err_write.get(), null_read.get()};

    if (const std::string& helper = job_host_program(); !helper.empty()) {
      // The host as a small program of its own: its start costs little more than a spawn, whatever this
      // process holds. Its arguments are the program's; its environment and folder are the program's too.
      std::vector<char*> host_argv;
      // The helper takes argv[1] as the program and everything from there as the program's argv.
      // As args holds at least the program, argc is 2 or more and the helper never mistakes this
      // start for a spare's.
      host_argv.push_back(const_cast<char*>(helper.c_str()));
      for (auto& a : args) host_argv.push_back(a.data());
      host_argv.push_back(nullptr);
      FileActions layout;
      if (layout.error != 0) return fail(layout.error);
      int le = lay_out_host_descriptors(layout.actions, {sources, sources + 4}, 3);
      // In this mode the helper adds no folder change of its own, so the program inherits the
      // folder set here.
      if (le == 0) le = ::posix_spawn_file_actions_addchdir_np(&layout.actions, cwd.c_str());
      if (le != 0) return fail(le);
      if (int se = ::posix_spawn(&host, helper.c_str(), &layout.actions, &attributes.attr, host_argv.data(),
                                 envp.data());
          se != 0)
        return fail(se);
    } else {
      // The child has just the calling thread. A lock that another thread held at this moment
      // stays locked there, which is why strings and lists are built beforehand.
      host = ::fork();
      if (host < 0) return fail(errno);
      if (host == 0) {
        // Descriptors: the four the host keeps go to 3..6 (through free numbers, so none overwrites another),
        // everything else the launcher had open is closed, and its standard streams become /dev/null.
        int moved[4];
        // F_DUPFD picks a free number from 64 up, clear of the targets 3..6.
        for (int i = 0; i < 4; ++i) moved[i] = ::fcntl(sources[i], F_DUPFD, 64);
        for (int i = 0; i < 4; ++i) {
          // _exit leaves out the launcher's exit handlers and buffered output, which belong to the
          // parent. The parent sees the socket end and reports ECHILD.
          if (moved[i] < 0 || ::dup2(moved[i], job_host::host_socket_fd + i) < 0) ::_exit(120);
        }
        ::close_range(job_host::host_null_fd + 1, ~0u, 0);
        for (int fd = 0; fd < 3; ++fd) ::dup2(job_host::host_null_fd, fd);
        job_host::run(plan);
      }
    }
    host_socket = std::move(ours);
  }

  // The write ends live on only in the host and the program: closing them here lets the drains see the end.
  out_write.reset();
  err_write.reset();
  null_read.reset();

  auto job = std::shared_ptr<Job>(new Job());
  job->state_ = std::make_unique<State>();
  job->host_pid_ = host;
  job->state_->socket = std::move(host_socket);

  job_host::HostMessage first{};
  pollfd pfd{job->state_->socket.get(), POLLIN, 0};
  // Ten seconds is the limit for the host's first message; silence beyond it counts as a failed
  // start.
  const int ready = ::poll(&pfd, 1, 10000);
  const ssize_t got = ready > 0 ? ::recv(pfd.fd, &first, sizeof first, 0) : -1;
  if (got != static_cast<ssize_t>(sizeof first) || first.type != job_host::msg_started) {
    // The host's own error is passed on when it reports a failed spawn with a nonzero code. A
    // timeout, a closed socket or an unexpected message becomes ECHILD.
    const int err = got == static_cast<ssize_t>(sizeof first) && first.type == job_host::msg_spawn_failed &&
                            first.error != 0
                        ? first.error
                        : ECHILD;
    return fail(err);  // the job's destructor closes the socket and reaps the host
  }
  job->main_pid_ = first.pid;
  // Counts the main program even if no scan ever catches it alive. If its start time cannot be
  // read any more, its exit message adds it instead.
  if (auto start = process_start_ticks(first.pid)) job->state_->seen.insert({first.pid, *start});
  return Started{std::move(job), std::move(out_read), std::move(err_read)};
}

// The socket closes first so that the host learns it has been let go; the wait then lasts until
// the host has ended. A job whose start failed passes through here too.
Job::~Job() {
  if (state_) state_->socket.reset();
  if (host_pid_ > 0) {
    int status = 0;
    while (::waitpid(host_pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// Takes in the messages queued so far; the caller holds the mutex. With wait set it blocks for the
// first message only, as the flag is cleared after one receive.
void Job::drain_messages_locked(bool wait) {
  State& s = *state_;
  if (!s.socket) return;
  for (;;) {
    job_host::HostMessage m{};
    const ssize_t r = ::recv(s.socket.get(), &m, sizeof m, wait ? 0 : MSG_DONTWAIT);
    wait = false;
    if (r < 0 && errno == EINTR) continue;
    // Usually EAGAIN, meaning that the queue is empty: the normal way out.
    if (r < 0) return;
    if (r == 0) {
      // The host has gone: nothing of the job can be watched any more, so it counts as empty.
      s.socket.reset();
      if (!s.empty_at) s.empty_at = std::chrono::steady_clock::now();
      return;
    }
    if (r != static_cast<ssize_t>(sizeof m)) continue;
    if (m.type == job_host::msg_exit) {
      JobExit exit;
      exit.pid = m.pid;
      exit.wait_status = m.status;
      exit.end_boot_ns = m.boot_ns;
      exit.peak_rss_bytes = m.peak_rss;
      // The code is attached when the message's error field is nonzero and terminate() has been
      // called; either alone leaves it unset.
      if (m.error != 0 && s.terminated_code) exit.terminated_code = s.terminated_code;
      s.exits[m.pid] = exit;
      // A process too short-lived for any scan is counted here. The comparison is by pid alone, so
      // one that a scan recorded with its real start time is not added again with 0.
      const bool known =
          std::any_of(s.seen.begin(), s.seen.end(), [&](const auto& p) { return p.first == m.pid; });
      if (!known) s.seen.insert({m.pid, 0});
    } else if (m.type == job_host::msg_empty) {
      if (!s.empty_at) {
        // The host's own clock reading says when it became empty; translate it to the steady clock.
        const std::uint64_t now_boot = job_host::clock_ns(CLOCK_BOOTTIME);
        const auto ago = std::chrono::nanoseconds(now_boot > m.boot_ns ? now_boot - m.boot_ns : 0);
        s.empty_at = std::chrono::steady_clock::now() - ago;
      }
    }
  }
}

// Reads every process into a table first, then follows parents inside the table without further
// file reads. A null out still records the members in seen. The caller holds the mutex.
void Job::scan_locked(std::vector<JobProcess>* out) {
  State& s = *state_;
  if (s.empty_at) return;
  std::unordered_map<int, ProcStat> table;
  if (DIR* dir = ::opendir("/proc")) {
    while (dirent* d = ::readdir(dir)) {
      int pid = 0;
      const char* name = d->d_name;
      if (std::from_chars(name, name + std::strlen(name), pid).ec != std::errc() || pid <= 0) continue;
      if (auto st = read_proc_stat(pid)) table[pid] = *st;
    }
    ::closedir(dir);
  }
  std::vector<std::pair<std::uint64_t, int>> members;
  for (const auto& [pid, st] : table) {
    // Zombies and dead entries have ended and only wait to be reaped.
    if (st.state == 'Z' || st.state == 'X') continue;
    int p = st.ppid;
    bool below = false;
    // With host 100, program 101 and its child 105, the walk for 105 goes 101, then 100, and
    // matches. It starts at the parent, so the host is no member of its own job. The limit of 256
    // steps ends a circle that a table gathered while processes come and go might hold.
    for (int depth = 0; depth < 256 && p > 1; ++depth) {
      if (p == host_pid_) {
        below = true;
        break;
      }
      auto it = table.find(p);
      if (it == table.end()) break;
      p = it->second.ppid;
    }
    if (below) members.emplace_back(st.start, pid);
  }
  // Oldest first; equal start times are ordered by pid.
  std::sort(members.begin(), members.end());
  for (const auto& [start, pid] : members) {
    // Repeated scans add nothing for the same process, while a reused pid with a new start time
    // counts as another one.
    s.seen.insert({pid, start});
    if (out) out->push_back({pid, start});
  }
}

std::vector<JobProcess> Job::members() {
  std::lock_guard lock(state_->mutex);
  drain_messages_locked(false);
  std::vector<JobProcess> out;
  scan_locked(&out);
  return out;
}

std::size_t Job::active_processes() {
  std::lock_guard lock(state_->mutex);
  drain_messages_locked(false);
  if (state_->empty_at) return 0;
  std::vector<JobProcess> out;
  scan_locked(&out);
  // A process the host has not reaped yet still counts, so an empty listing alone never ends the job.
  return std::max<std::size_t>(out.size(), 1);
}

// Ended processes stay in seen, so the count never falls. The scan adds those that run now and
// were not noticed before.
std::size_t Job::total_processes() {
  std::lock_guard lock(state_->mutex);
  drain_messages_locked(false);
  scan_locked(nullptr);
  return state_->seen.size();
}

// Follows the parents through single stat files instead of reading all of /proc. The lock covers
// just the state; the walk needs only host_pid_, which is set before the job is handed out.
bool Job::is_member(const JobProcess& process) {
  {
    std::lock_guard lock(state_->mutex);
    drain_messages_locked(false);
    if (state_->empty_at) return false;
  }
  auto st = read_proc_stat(process.pid);
  // A different start time means that the pid now belongs to another process.
  if (!st || st->start != process.start_ticks) return false;
  int p = st->ppid;
  for (int depth = 0; depth < 256 && p > 1; ++depth) {
    if (p == host_pid_) return true;
    auto parent = read_proc_stat(p);
    if (!parent) return false;
    p = parent->ppid;
  }
  return false;
}

// Gives nothing both for a process still running and for a pid that was never in the job.
std::optional<JobExit> Job::exit_of(int pid) {
  std::lock_guard lock(state_->mutex);
  drain_messages_locked(false);
  auto it = state_->exits.find(pid);
  if (it == state_->exits.end()) return std::nullopt;
  return it->second;
}

std::optional<std::chrono::steady_clock::time_point> Job::empty_since() {
  std::lock_guard lock(state_->mutex);
  drain_messages_locked(false);
  return state_->empty_at;
}

// Adds up the members' private and swapped memory and keeps the highest sum found by any call, so
// a peak between two calls is not seen. Shared pages are left out and cannot count twice.
std::optional<std::uint64_t> Job::sample_peak_memory() {
  std::lock_guard lock(state_->mutex);
  drain_messages_locked(false);
  std::vector<JobProcess> members;
  scan_locked(&members);
  std::uint64_t sum = 0;
  bool any = false;
  for (const auto& m : members) {
    const std::string path = "/proc/" + std::to_string(m.pid) + "/smaps_rollup";
    std::ifstream in(path);
    // The process may have ended since the scan, or may not be readable; the others still count.
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      // The colon belongs to the key: it keeps "Swap:" from matching "SwapPss:". Clean 200 kB and
      // dirty 800 kB add 1000 * 1024 = 1024000 bytes.
      for (std::string_view key : {"Private_Clean:", "Private_Dirty:", "Swap:"}) {
        if (!line.starts_with(key)) continue;
        const char* p = line.data() + key.size();
        while (*p == ' ') ++p;
        std::uint64_t kib = 0;
        std::from_chars(p, line.data() + line.size(), kib);
        sum += kib * 1024;
        any = true;
      }
    }
  }
  if (any) {
    state_->peak = std::max(state_->peak, sum);
    state_->sampled = true;
  }
  // A live job without readable figures reports 0, whereas one that became empty before any sample
  // reports nothing.
  if (!state_->sampled && !state_->empty_at) {
    // Nothing readable yet (the program has no pages of its own so far): the peak is still zero.
    state_->sampled = true;
  }
  return state_->sampled ? std::optional<std::uint64_t>(state_->peak) : std::nullopt;
}

// Success means that the command was queued or the job was empty already. The processes end
// afterwards, which empty_since() shows.
std::expected<void, std::error_code> Job::terminate(std::int32_t code) {
  std::lock_guard lock(state_->mutex);
  drain_messages_locked(false);
  if (state_->empty_at) return {};
  if (!state_->socket) return std::unexpected(std::error_code(ESRCH, std::generic_category()));
  // Stored before the command goes out; exit messages drained later take their code from here.
  state_->terminated_code = code;
  job_host::HostCommand c{job_host::cmd_terminate, code};
  if (::send(state_->socket.get(), &c, sizeof c, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof c)) {
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  return {};
}

std::optional<std::uint64_t> process_start_ticks(int pid) {
  auto st = read_proc_stat(pid);
  if (!st) return std::nullopt;
  return st->start;
}

// The same clock as the times in the host's messages, so it can be compared with end_boot_ns.
std::uint64_t boot_clock_ns() {
  return job_host::clock_ns(CLOCK_BOOTTIME);
}

std::uint64_t ticks_to_boot_ns(std::uint64_t ticks) {
  static const long hz = ::sysconf(_SC_CLK_TCK);
  const auto per = static_cast<std::uint64_t>(hz > 0 ? hz : 100);
  // Whole seconds and the rest are converted apart, because ticks times a thousand million would
  // overflow after about 5.8 years at 100 Hz. There 12345 ticks give 123 s plus 45 ticks, or
  // 123450000000 ns.
  return ticks / per * 1000000000ull + ticks % per * 1000000000ull / per;
}

std::optional<std::string> process_image_path(int pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/exe", pid);
  char buf[4096];
  const ssize_t n = ::readlink(path, buf, sizeof buf);
  // readlink adds no NUL and cuts a long path silently, so a completely filled buffer is treated
  // as a failure.
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf)) return std::nullopt;
  std::string out(buf, static_cast<std::size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  // The kernel adds this suffix once the file has been removed or replaced; without it the path
  // names where the program was started from.
  if (out.ends_with(deleted)) out.resize(out.size() - deleted.size());
  return out;
}

std::optional<std::uint64_t> process_peak_resident(int pid) {
  auto kib = status_field_kib("/proc/" + std::to_string(pid) + "/status", "VmHWM:");
  if (!kib) return std::nullopt;
  return *kib * 1024;
}

std::optional<std::uint32_t> memory_load_percent() {
  auto total = status_field_kib("/proc/meminfo", "MemTotal:");
  auto available = status_field_kib("/proc/meminfo", "MemAvailable:");
  // Rules out a division by zero and an unsigned wrap. A total of 16000000 with 4000000 available
  // gives 75; fractions are dropped.
  if (!total || !available || *total == 0 || *available > *total) return std::nullopt;
  return static_cast<std::uint32_t>((*total - *available) * 100 / *total);
}

void widen_pipe(int fd) {
  (void)::fcntl(fd, F_SETPIPE_SZ, output_pipe_capacity);
}

// A normal exit gives its own status, 0 to 255. The fault signals give fixed values that are
// negative as a signed number: 0xC0000005 is -1073741819. Signals that merely ask for an end, and
// SIGKILL, give 1; others give 128 plus their number, so SIGPIPE (13) gives 141.
std::int32_t exit_code_of_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (!WIFSIGNALED(wait_status)) return 1;
  switch (WTERMSIG(wait_status)) {
    case SIGSEGV:
    case SIGBUS:
      return static_cast<std::int32_t>(0xC0000005u);
    case SIGILL:
      return static_cast<std::int32_t>(0xC000001Du);
    case SIGFPE:
      return static_cast<std::int32_t>(0xC0000094u);
    case SIGABRT:
      return static_cast<std::int32_t>(0xC0000409u);
    case SIGKILL:
    case SIGTERM:
    case SIGINT:
    case SIGHUP:
      return 1;
    default:
      return 128 + WTERMSIG(wait_status);
  }
}

}  // namespace quillmere::platform
