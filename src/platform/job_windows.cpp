/*
 * Starts a program inside a Windows job object and answers questions about that job. Job::start
 * creates the program suspended, puts it into the job and then lets it run. The job object does
 * the counting and the ending; the state adds an open handle for each process that a scan has
 * found, from which its exit is read later. Most queries first call drain_messages_locked, which
 * here reads the live count and notes when it is zero. Process times are file times in units of
 * 100 ns, turned into nanoseconds where a caller needs them.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/command_line.hpp"
#include "platform/error_windows.hpp"
#include "platform/handle_windows.hpp"
#include "platform/job.hpp"
#include "platform/wide_windows.hpp"

namespace quillmere::platform {

namespace {

// Owns one handle and closes it once; null means none. INVALID_HANDLE_VALUE, which CreateFileW
// returns on failure, is turned into null so that one test covers both kinds of failure.
struct OwnedHandle {
  HANDLE handle = nullptr;
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : handle(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    // Without this check a move onto itself would close the handle that is to be kept.
    if (this != &other) {
      reset();
      handle = std::exchange(other.handle, nullptr);
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }
  void reset() {
    if (handle) ::CloseHandle(handle);
    handle = nullptr;
  }
  explicit operator bool() const { return handle != nullptr; }
};

// Joins the two halves into one count: high 1 and low 5 give 4294967301.
std::uint64_t filetime_value(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The creation time tells a process from a later one with the same id, as the start ticks in
// JobProcess.
std::optional<std::uint64_t> creation_ticks(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return filetime_value(created);
}

std::vector<std::string> capture_environment() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return out;
  // The block is a row of NUL-terminated texts closed by an empty one, so each step skips the text
  // and its NUL.
  for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) out.push_back(from_wide(e));
  ::FreeEnvironmentStringsW(block);
  return out;
}

// Taken while the program's static objects are built, before main and before any toolkit runs.
const std::vector<std::string>& startup_environment_storage() {
  // Never freed, so the list stays readable while other static objects are destroyed at exit.
  static const std::vector<std::string>* const env = new std::vector<std::string>(capture_environment());
  return *env;
}
[[maybe_unused]] const bool startup_environment_taken = (startup_environment_storage(), true);

// "NAME=value\0" entries and a closing NUL; an entry that holds a NUL (it would end the block early) or has
// no name is left out.
std::wstring environment_block(const std::vector<std::string>& environment) {
  std::wstring block;
  for (const auto& entry : environment) {
    // The search starts at the second character, so a leading '=' does not count as the separator.
    // "=C:=C:\games" is kept with the name "=C:", while "=value" and "NAME" are left out.
    if (entry.find('\0') != std::string::npos || entry.find('=', 1) == std::string::npos) continue;
    block += to_wide(entry);
    block.push_back(L'\0');
  }
  // The loop gives one NUL per entry and the last line one more. With no entries this adds the
  // missing one, as an empty block also ends in two.
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// An inheritable pipe of which only the write end is handed on.
bool output_pipe(OwnedHandle& read_end, OwnedHandle& write_end) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &inherit, output_pipe_capacity)) return false;
  read_end = OwnedHandle(r);
  write_end = OwnedHandle(w);
  // Both ends are created inheritable. Taking the flag off the read end keeps it out of children,
  // which would otherwise hold the pipe open after this process has closed its end.
  return ::SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0) != 0;
}

// The attribute list that restricts what the child inherits to the handles named in it.
struct InheritList {
  // The list lives inside this buffer and refers to the handles array by address instead of
  // copying it. Both must stay in place until the process has been created, which is why copying
  // is deleted.
  std::vector<unsigned char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  HANDLE handles[3] = {};
  bool ready = false;
  explicit InheritList(const HANDLE (&inherited)[3]) {
    std::copy(std::begin(inherited), std::end(inherited), handles);
    // The first call is expected to fail; it is made for the size it reports. Only the second
    // call's result counts.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage.resize(size);
    list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      list = nullptr;
      return;
    }
    // Kept apart from list: when this call fails, the list is still initialised and the destructor
    // has to delete it.
    ready = ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles,
                                        nullptr, nullptr) != 0;
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  ~InheritList() {
    if (list) ::DeleteProcThreadAttributeList(list);
  }
};

struct Member {
  OwnedHandle process;  // held so the id is not reused and the exit stays readable
  // 0 when the creation time could not be read.
  std::uint64_t start_ticks = 0;
};

}  // namespace

const std::vector<std::string>& startup_environment() {
  return startup_environment_storage();
}

struct Job::State {
  std::mutex mutex;
  // With the kill-on-close limit set in start(), closing this handle ends what still runs in the
  // job.
  OwnedHandle job;
  std::map<int, Member> members;  // every process the job was seen to hold, the main one first
  std::optional<std::chrono::steady_clock::time_point> empty_at;
  // The code last given to terminate(); exit_of() compares exit codes with it.
  std::optional<std::int32_t> terminated_code;
};

namespace {

// The job's live process count; none when the job cannot be read.
std::optional<DWORD> active_count(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                   nullptr))
    return std::nullopt;
  return accounting.ActiveProcesses;
}

bool still_running(HANDLE process) {
  // A zero timeout only asks. Waiting on the handle is clearer than the exit code, since a running
  // process reports 259 and a finished one may have returned 259 too. The handle needs the
  // SYNCHRONIZE right.
  return ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

// A process of the job, opened for its memory counters where this user may read them and else for its
// basic facts only; none when it is not (or no longer) in the job.
OwnedHandle open_member(int pid, HANDLE job) {
  for (const DWORD access : {static_cast<DWORD>(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE),
                             static_cast<DWORD>(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE)}) {
    OwnedHandle process(::OpenProcess(access, FALSE, static_cast<DWORD>(pid)));
    // The id may have passed to a process outside the job since it was listed, so membership is
    // checked on the opened handle itself.
    BOOL in_job = FALSE;
    if (process && ::IsProcessInJob(process.handle, job, &in_job) && in_job) return process;
  }
  return {};
}

}  // namespace

void Job::prepare() {
  // A job object costs nothing to make at the launch itself: there is no host to start ahead.
}

// Gives back the running job with the read ends of its output and error pipes. A failure up to the
// creation of the process leaves nothing running; the two later ones end the process first.
std::expected<Job::Started, std::error_code> Job::start(const JobSpawn& spawn) {
  // Reads the last error when called, so it has to follow the failing call directly.
  auto fail = [] { return std::unexpected(last_win_error()); };
  const std::wstring program = spawn.program.wstring();
  // Windows takes one command line instead of a list of arguments. When none can be built from
  // these, the start ends as invalid_argument.
  const auto command = windows_command_line(from_wide(program), spawn.arguments);
  if (!command) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // Not const, because CreateProcessW may write into the buffer it is given.
  std::wstring command_line = to_wide(*command);
  std::wstring environment = environment_block(spawn.environment);
  const std::wstring folder = spawn.working_directory.wstring();

  OwnedHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return fail();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Ends the job's processes when its last handle closes, also when this process dies without
  // running a destructor.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.handle, JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return fail();

  OwnedHandle out_read, out_write, err_read, err_write;
  if (!output_pipe(out_read, out_write) || !output_pipe(err_read, err_write)) return fail();
  // Handles named in the inherit list must be inheritable themselves, so the null input is opened
  // with this as well.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OwnedHandle null_input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!null_input) return fail();

  const HANDLE inherited[3] = {null_input.handle, out_write.handle, err_write.handle};
  InheritList inherit_only(inherited);
  if (!inherit_only.ready) return fail();
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_input.handle;
  startup.StartupInfo.hStdOutput = out_write.handle;
  startup.StartupInfo.hStdError = err_write.handle;
  startup.lpAttributeList = inherit_only.list;
  // Suspended, so the program's first instruction runs inside the job and every process it starts is in
  // the job too.
  DWORD flags = CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  if (spawn.hidden_console) flags |= CREATE_NO_WINDOW;
  PROCESS_INFORMATION created{};
  // Inheritance has to be on for the handle list to work; the list then narrows it to the three
  // handles. An empty folder is passed as null, which gives the program this process's current
  // folder.
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                        environment.data(), folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo,
                        &created))
    return fail();
  OwnedHandle process(created.hProcess);
  OwnedHandle thread(created.hThread);
  if (!::AssignProcessToJobObject(job.handle, process.handle)) {
    // Saved first, since the cleanup calls can change the last error. The process is not in the
    // job here, so it is ended through its own handle; still suspended, it has run none of its
    // code.
    const auto error = last_win_error();
    ::TerminateProcess(process.handle, 1);
    ::WaitForSingleObject(process.handle, INFINITE);
    return std::unexpected(error);
  }
  if (::ResumeThread(thread.handle) == static_cast<DWORD>(-1)) {
    // By now the process belongs to the job, so ending the job ends it.
    const auto error = last_win_error();
    ::TerminateJobObject(job.handle, 1);
    return std::unexpected(error);
  }
  // The write ends live on only in the program: closing them here lets the drains see the end.
  out_write.reset();
  err_write.reset();
  null_input.reset();

  auto result = std::shared_ptr<Job>(new Job());
  result->state_ = std::make_unique<State>();
  result->main_pid_ = static_cast<int>(created.dwProcessId);
  // No host process stands between launcher and program on this platform.
  result->host_pid_ = -1;
  // The main program is held from the start, so its exit can be read even if it ends before the
  // first scan.
  Member main;
  main.start_ticks = creation_ticks(process.handle).value_or(0);
  main.process = std::move(process);
  result->state_->members.emplace(result->main_pid_, std::move(main));
  result->state_->job = std::move(job);
  // The exchange takes the handles away from their owners, so the descriptors returned here are
  // their sole holders.
  return Started{std::move(result), UniqueFd(fd_of(std::exchange(out_read.handle, nullptr))),
                 UniqueFd(fd_of(std::exchange(err_read.handle, nullptr)))};
}

Job::~Job() {
  // Closing the last handle of the job ends every process still in it.
}

// There are no messages to wait for, so the parameter has no effect. empty_at receives the time of
// the call that found the job empty: a job that ended at 10 s and was first asked about at 12 s
// gets 12 s. The caller holds the mutex.
void Job::drain_messages_locked(bool) {
  State& s = *state_;
  if (s.empty_at) return;
  const auto active = active_count(s.job.handle);
  // A job that cannot be read any more cannot be watched: it counts as empty, as a vanished host does.
  if (!active || *active == 0) s.empty_at = std::chrono::steady_clock::now();
}

// Lists the live processes oldest first and opens those not met before, so that their exits can be
// read later. A null out updates the members alone. The caller holds the mutex.
void Job::scan_locked(std::vector<JobProcess>* out) {
  State& s = *state_;
  if (s.empty_at) return;
  // Room for 128 ids (the list's two counts share the first slot); a game has far fewer processes.
  ULONG_PTR raw[129] = {};
  auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(raw);
  if (!::QueryInformationJobObject(s.job.handle, JobObjectBasicProcessIdList, list, sizeof raw, nullptr))
    return;
  const DWORD count = std::min<DWORD>(list->NumberOfProcessIdsInList, 128);
  std::vector<std::pair<std::uint64_t, int>> live;
  for (DWORD i = 0; i < count; ++i) {
    const int pid = static_cast<int>(raw[1 + i]);
    // The id is enough as a key, because the handle held for a known member keeps Windows from
    // giving its id to another process.
    auto it = s.members.find(pid);
    if (it == s.members.end()) {
      OwnedHandle process = open_member(pid, s.job.handle);
      // Ended since the listing, or not open to this user; it is left out and tried again at the
      // next scan if still listed.
      if (!process) continue;
      Member member;
      member.start_ticks = creation_ticks(process.handle).value_or(0);
      member.process = std::move(process);
      it = s.members.emplace(pid, std::move(member)).first;
    }
    // Ended members stay in the map for exit_of() but are not listed as live.
    if (still_running(it->second.process.handle)) live.emplace_back(it->second.start_ticks, pid);
  }
  std::sort(live.begin(), live.end());
  if (out)
    for (const auto& [start, pid] : live) out->push_back({pid, start});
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
  return active_count(state_->job.handle).value_or(0);
}

// The job object counts every process it ever held, including those that no scan met, so neither a
// scan nor a check for emptiness is needed.
std::size_t Job::total_processes() {
  std::lock_guard lock(state_->mutex);
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (!::QueryInformationJobObject(state_->job.handle, JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr))
    return 0;
  return accounting.TotalProcesses;
}

// A known member is judged by the handle already held; any other is opened and checked against the
// job. In both cases the start time must match, which rejects a different process with the same
// id.
bool Job::is_member(const JobProcess& process) {
  std::lock_guard lock(state_->mutex);
  drain_messages_locked(false);
  if (state_->empty_at) return false;
  auto it = state_->members.find(process.pid);
  if (it != state_->members.end())
    return it->second.start_ticks == process.start_ticks && still_running(it->second.process.handle);
  OwnedHandle handle = open_member(process.pid, state_->job.handle);
  if (!handle) return false;
  return creation_ticks(handle.handle) == process.start_ticks && still_running(handle.handle);
}

// Answers for the main program and for processes that a scan has met; one that came and went
// between scans gives nothing. The facts are read from the held handle at the time of the call.
std::optional<JobExit> Job::exit_of(int pid) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->members.find(pid);
  if (it == state_->members.end()) return std::nullopt;
  const HANDLE process = it->second.process.handle;
  DWORD code = 0;
  // The running test comes first because GetExitCodeProcess also succeeds for a live process.
  if (still_running(process) || !::GetExitCodeProcess(process, &code)) return std::nullopt;
  JobExit exit;
  exit.pid = pid;
  exit.wait_status = static_cast<int>(code);
  // Exit times share the base and scale of boot_clock_ns(). Where the times or the memory counters
  // cannot be read, their fields keep the defaults.
  FILETIME created, exited, kernel, user;
  if (::GetProcessTimes(process, &created, &exited, &kernel, &user))
    exit.end_boot_ns = filetime_value(exited) * 100;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (::GetProcessMemoryInfo(process, &counters, sizeof counters))
    exit.peak_rss_bytes = counters.PeakWorkingSetSize;
  // The job gives each process it ends the code passed to terminate(), so an exit with a different
  // code is not marked as terminated.
  if (state_->terminated_code && static_cast<std::int32_t>(code) == *state_->terminated_code)
    exit.terminated_code = state_->terminated_code;
  return exit;
}

std::optional<std::chrono::steady_clock::time_point> Job::empty_since() {
  std::lock_guard lock(state_->mutex);
  drain_messages_locked(false);
  return state_->empty_at;
}

// The job object keeps this peak of committed memory itself, so it does not depend on how often
// this is called and can still be read after the job is empty.
std::optional<std::uint64_t> Job::sample_peak_memory() {
  std::lock_guard lock(state_->mutex);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  if (!::QueryInformationJobObject(state_->job.handle, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits, nullptr))
    return std::nullopt;
  return limits.PeakJobMemoryUsed;
}

std::expected<void, std::error_code> Job::terminate(std::int32_t code) {
  std::lock_guard lock(state_->mutex);
  drain_messages_locked(false);
  if (state_->empty_at) return {};
  // Becomes the exit code of the processes ended by the next call. An already empty job returns
  // above without storing it.
  state_->terminated_code = code;
  if (!::TerminateJobObject(state_->job.handle, static_cast<UINT>(code)))
    return std::unexpected(last_win_error());
  return {};
}

// In units of 100 ns since 1601, not in clock ticks; ticks_to_boot_ns() converts it.
std::optional<std::uint64_t> process_start_ticks(int pid) {
  OwnedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process) return std::nullopt;
  return creation_ticks(process.handle);
}

// Reads the system time, not the time since boot, because creation and exit times are counted from
// the same point in 1601. Present values are around 1.3e19 ns, which fits an unsigned 64-bit
// number but not a signed one.
std::uint64_t boot_clock_ns() {
  FILETIME now;
  ::GetSystemTimePreciseAsFileTime(&now);
  return filetime_value(now) * 100;
}

std::uint64_t ticks_to_boot_ns(std::uint64_t ticks) {
  return ticks * 100;
}

std::optional<std::string> process_image_path(int pid) {
  OwnedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process) return std::nullopt;
  wchar_t path[2048];
  // Goes in as the buffer's length in characters and comes back as the path's length without the
  // NUL. A path that does not fit gives nothing.
  DWORD size = 2048;
  if (!::QueryFullProcessImageNameW(process.handle, 0, path, &size)) return std::nullopt;
  return from_wide(std::wstring_view(path, size));
}

std::optional<std::uint64_t> process_peak_resident(int pid) {
  OwnedHandle process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid)));
  if (!process) return std::nullopt;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::GetProcessMemoryInfo(process.handle, &counters, sizeof counters)) return std::nullopt;
  return counters.PeakWorkingSetSize;
}

std::optional<std::uint32_t> memory_load_percent() {
  MEMORYSTATUSEX status{};
  // Must be set before the call, which otherwise fails.
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return std::nullopt;
  return status.dwMemoryLoad;
}

void widen_pipe(int) {
  // The pipe's buffer is set when it is made.
}

std::int32_t exit_code_of_status(int wait_status) {
  // wait_status already holds the process's exit code here, so there is nothing to decode; codes
  // from 0x80000000 up come out negative.
  return static_cast<std::int32_t>(wait_status);
}

}  // namespace quillmere::platform
