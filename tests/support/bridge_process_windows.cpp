// The runner as a Windows child process: CreateProcessW with two anonymous pipes, only their child ends
// inherited.
#include <windows.h>

#include <stdexcept>

#include "bridge_process.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::testing {
namespace {

// The class keeps its handles as integers so that its header needs no windows.h; this pair
// converts between the two forms.
HANDLE as_handle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}
std::intptr_t as_value(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

std::wstring wide(std::string_view utf8) {
  return text::path_from_utf8(utf8).native();
}

// One argument quoted as the C runtime's command-line parser reads it back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line.push_back(L' ');
  // An empty argument must be quoted too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line.push_back(L'"');
  // Backslashes are counted and held back, because their meaning depends on what follows: the
  // parser treats them as escapes just in front of a quote.
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // In front of a quote each backslash is doubled and one more escapes the quote, so one
    // backslash and a quote become three backslashes and a quote. Before other characters the
    // backslashes are written unchanged.
    if (c == L'"')
      line.append(backslashes * 2 + 1, L'\\');
    else
      line.append(backslashes, L'\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

}  // namespace

std::filesystem::path runner_path() {
  std::wstring self(32768, L'\0');
  // The call returns the length without the terminator, so the resize cuts the buffer down to the
  // path itself.
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return std::filesystem::path(self).parent_path() / L"quillmere-bridge.exe";
}

void BridgeProcess::start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const std::optional<std::filesystem::path>& home) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  if (!CreatePipe(&in_read, &in_write, &inherit, 0) || !CreatePipe(&out_read, &out_write, &inherit, 0))
    throw std::runtime_error("pipe");
  // CreatePipe made both ends inheritable. The parent's ends are taken out again, because a runner
  // that held the write end of its own input would not see it end.
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);

  std::wstring line;
  std::wstring exe = program_.empty() ? runner_path().native() : wide(program_.front());
  append_quoted(line, exe);
  // Starts at 1 because the front of `program_` is already on the line as `exe`.
  for (std::size_t i = 1; i < program_.size(); ++i) append_quoted(line, wide(program_[i]));
  for (const std::string& a : args) append_quoted(line, wide(a));

  // The inherited environment with the given entries in place of the ones of their names.
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // The block is a run of null-terminated strings closed by an empty one, so the step is the
    // string's length plus its terminator.
    for (const wchar_t* e = block; *e; e += wcslen(e) + 1) entries.emplace_back(e);
    FreeEnvironmentStringsW(block);
  }
  const auto set = [&entries](const std::wstring& entry) {
    const std::wstring name = entry.substr(0, entry.find(L'=') + 1);
    // Windows ignores case in variable names, so an entry for "PATH=" also replaces an inherited
    // "Path=".
    std::erase_if(
        entries, [&](const std::wstring& e) { return _wcsnicmp(e.c_str(), name.c_str(), name.size()) == 0; });
    entries.push_back(entry);
  };
  if (home) {
    // The profile's folders (application data, Downloads) are named from these when they were never moved.
    std::filesystem::create_directories(*home);
    set(L"USERPROFILE=" + home->native());
    set(L"LOCALAPPDATA=" + (*home / L"AppData" / L"Local").native());
    set(L"APPDATA=" + (*home / L"AppData" / L"Roaming").native());
  }
  // Coming after the profile folders, a test's own entry wins over the ones derived from `home`.
  for (const std::string& entry : env) set(wide(entry));
  std::wstring block;
  for (const std::wstring& e : entries) {
    block += e;
    block.push_back(L'\0');
  }
  // One more null ends the block: A=1 and B=2 are stored as A=1, null, B=2, null, null.
  block.push_back(L'\0');

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  // With STARTF_USESTDHANDLES all three handles are taken from here, so the runner's errors go
  // where the test's own go.
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  // A given program is passed without an application name, so the system searches for the first
  // word of the command line, as "wine" needs. CreateProcessW may write into the command line,
  // hence the mutable `line.data()`.
  const BOOL started =
      CreateProcessW(program_.empty() ? exe.c_str() : nullptr, line.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info);
  // Read before the handles are closed, since those calls can replace the last error.
  const DWORD error = GetLastError();
  // The reader gets the end of the output once no write handle is left, so the parent must give up
  // its copy.
  CloseHandle(in_read);
  CloseHandle(out_write);
  if (!started) {
    CloseHandle(in_write);
    CloseHandle(out_read);
    throw std::runtime_error("cannot start the runner: error " + std::to_string(error));
  }
  // The process handle is kept for waiting, ending the process and reading its exit code; the
  // thread handle has no further use.
  CloseHandle(info.hThread);
  pid_ = static_cast<int>(info.dwProcessId);
  process_ = as_value(info.hProcess);
  in_fd_ = as_value(in_write);
  out_fd_ = as_value(out_read);
}

void BridgeProcess::stop() {
  // A set status means that finish or an earlier stop has already seen the process end.
  if (!status_ && process_ != -1) {
    TerminateProcess(as_handle(process_), 137);
    WaitForSingleObject(as_handle(process_), INFINITE);
    status_ = -1;
  }
}

void BridgeProcess::close_input() {
  // The reset to -1 makes a second call do nothing; finish and the destructor both come through
  // here.
  if (in_fd_ != -1) {
    CloseHandle(as_handle(in_fd_));
    in_fd_ = -1;
  }
}

void BridgeProcess::send_line(std::string_view line) {
  std::string l(line);
  l.push_back('\n');
  std::size_t done = 0;
  while (done < l.size()) {
    DWORD n = 0;
    if (!WriteFile(as_handle(in_fd_), l.data() + done, static_cast<DWORD>(l.size() - done), &n, nullptr) ||
        n == 0)
      throw std::runtime_error("runner input closed");
    done += n;
  }
}

std::size_t BridgeProcess::read_output(char* buffer, std::size_t size) {
  DWORD n = 0;
  // When the runner's end is closed and the pipe is empty, ReadFile fails with a broken pipe,
  // which is reported as the end of the output.
  if (!ReadFile(as_handle(out_fd_), buffer, static_cast<DWORD>(size), &n, nullptr)) return 0;
  return n;
}

int BridgeProcess::finish(std::chrono::milliseconds timeout) {
  // Ending the input asks the runner to exit by itself; it is terminated if it outlasts the
  // timeout.
  close_input();
  const HANDLE process = as_handle(process_);
  if (WaitForSingleObject(process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    // 137 is the status the POSIX part reports for a killed runner, so a timeout looks the same on
    // both systems.
    TerminateProcess(process, 137);
    WaitForSingleObject(process, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  status_ = static_cast<int>(code);
  return *status_;
}

BridgeProcess::~BridgeProcess() {
  stop();
  close_input();
  // The join relies on stop having ended the runner, whose exit makes the blocked read return. The
  // output handle must outlive the reader, so it is closed after the join.
  if (reader_.joinable()) reader_.join();
  if (out_fd_ != -1) CloseHandle(as_handle(out_fd_));
  if (process_ != -1) CloseHandle(as_handle(process_));
}

}  // namespace quillmere::testing
