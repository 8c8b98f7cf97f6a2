// Windows backend of Command: CreateProcessW with a quoted command line.
//
// Handle inheritance: the child must get its three standard handles and
// nothing else. A pipe end inherited by mistake (by a sibling started at the
// same moment from another thread) keeps the pipe open and its reader waits
// for an end of stream that never comes. So our pipes are created
// non-inheritable; the child's ends are made inheritable only under a
// process-wide lock around CreateProcessW, and the child is told exactly
// which handles to take with PROC_THREAD_ATTRIBUTE_HANDLE_LIST.
//
// Forced end: the child starts suspended and is put into a job object of its
// own before it runs, so everything it starts is in the job too and
// TerminateJobObject ends the whole tree (as the host's process group kill
// does); the kill then waits, bounded, until the job is empty. By default
// the job does not kill on close: a child that is not waited for outlives
// its Command. Where the job cannot be made or joined, the kill falls back
// to TerminateProcess of the child alone.
//
// A child that must end with us (end_with_parent) gets a job that kills on
// close, set before the child joins it. Only our Rep holds the job's handle
// (it is not inheritable, and no child is handed it), so the handle closes,
// and the tree ends, when the Command goes away or when this process ends
// in any way, TerminateProcess included. Without that job there is no such
// guarantee, so the start fails instead.
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/lookpath.h"
#include "platform/process_internal.h"
#include "platform/utf16_win.h"

namespace glent::platform::detail {
namespace {

// A kernel object handle, closed once.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  UniqueHandle(UniqueHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.h_, nullptr));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE h = nullptr) {
    if (*this) CloseHandle(h_);
    h_ = h;
  }
  // For functions that return a new handle through a pointer.
  HANDLE* put() {
    reset();
    return &h_;
  }

 private:
  HANDLE h_ = nullptr;
};

// A process/thread attribute list holding only a handle list. The list
// refers to the handle array, so the array lives in here with it.
class HandleListAttribute {
 public:
  HandleListAttribute() = default;
  HandleListAttribute(const HandleListAttribute&) = delete;
  HandleListAttribute& operator=(const HandleListAttribute&) = delete;
  ~HandleListAttribute() {
    if (initialised_) DeleteProcThreadAttributeList(list());
  }

  // Win32 error code, 0 on success.
  DWORD Init(std::vector<HANDLE> handles) {
    handles_ = std::move(handles);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.assign(size, std::byte{0});
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) return GetLastError();
    initialised_ = true;
    if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return GetLastError();
    }
    return 0;
  }

  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<std::byte> storage_;
  bool initialised_ = false;
};

std::mutex& SpawnMutex() {
  static std::mutex mu;
  return mu;
}

Error StartError(const SpawnParams& params, DWORD code) {
  return Error(
      StrFormat("exec: \"%s\": %s", params.program.c_str(), win::Win32ErrorText(code).c_str()),
      win::Win32ErrorKind(code));
}

// The texts CreateProcessW takes, in UTF-16.
struct WideTexts {
  std::wstring app;
  std::wstring command_line;
  std::wstring dir;  // empty: ours
};

Result<WideTexts> WidenTexts(const SpawnParams& params) {
  WideTexts out;
  Result<std::wstring> app = win::Utf8ToUtf16(params.path);
  if (!app) return FailWrapped(StrFormat("exec: \"%s\"", params.program.c_str()), app.error());
  out.app = std::move(*app);
  Result<std::wstring> command_line = win::Utf8ToUtf16(params.command_line);
  if (!command_line) {
    return FailWrapped(StrFormat("exec: \"%s\"", params.program.c_str()), command_line.error());
  }
  out.command_line = std::move(*command_line);
  if (!params.dir.empty()) {
    Result<std::wstring> wide = win::Utf8ToUtf16(params.dir);
    if (!wide || wide->find(L'\0') != std::wstring::npos) {
      return Fail(StrFormat("exec: working directory \"%s\": invalid path", params.dir.c_str()),
                  ErrorKind::kInvalidArgument);
    }
    out.dir = std::move(*wide);
  }
  return out;
}

// The child's three standard handles, made inheritable, and the parent's
// read ends of its pipes. Everything the child gets is closed here when
// this goes away, once the child has its own copies.
class ChildStdHandles {
 public:
  // Win32 error code, 0 on success. `stdout_read` and `stderr_read` receive
  // our ends of the pipes asked for.
  DWORD Open(const SpawnParams& params, UniqueHandle& stdout_read, UniqueHandle& stderr_read) {
    struct Slot {
      StdStream mode;
      DWORD std_id;
      UniqueHandle* read_end;
      UniqueHandle* write_end;
    };
    const Slot slots[3] = {
        {params.in, STD_INPUT_HANDLE, nullptr, nullptr},
        {params.out, STD_OUTPUT_HANDLE, &stdout_read, &stdout_write_},
        {params.err, STD_ERROR_HANDLE, &stderr_read, &stderr_write_},
    };
    for (int i = 0; i < 3; ++i) {
      DWORD error = 0;
      switch (slots[i].mode) {
        case StdStream::kInherit:
          handles_[i] = Inherit(slots[i].std_id, i, error);
          // Only a handle passed on ties the child to our console; a
          // service has none, and its children need no console either.
          if (handles_[i] != nullptr) any_inherited_ = true;
          break;
        case StdStream::kNull:
          handles_[i] = NullDevice();
          if (handles_[i] == nullptr) error = GetLastError();
          break;
        case StdStream::kPipe:
          // Start refuses a pipe to standard input, so read_end is set here.
          error = MakePipe(*slots[i].read_end, *slots[i].write_end);
          handles_[i] = slots[i].write_end->get();
          break;
      }
      if (error != 0) return error;
    }
    return 0;
  }

  HANDLE handle(int slot) const { return handles_[slot]; }
  // Whether the child shares one of our own streams (and so our console).
  bool any_inherited() const { return any_inherited_; }

  // Each handle once; the handle list attribute refuses duplicates.
  std::vector<HANDLE> Distinct() const {
    std::vector<HANDLE> list;
    for (HANDLE h : handles_) {
      if (h != nullptr && std::find(list.begin(), list.end(), h) == list.end()) list.push_back(h);
    }
    return list;
  }

 private:
  static DWORD MakePipe(UniqueHandle& read_end, UniqueHandle& write_end) {
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    if (!CreatePipe(&r, &w, nullptr, 0)) return GetLastError();
    read_end.reset(r);
    write_end.reset(w);
    if (!SetHandleInformation(w, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return GetLastError();
    return 0;
  }

  HANDLE NullDevice() {
    if (!null_device_) {
      SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
      null_device_.reset(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                                     nullptr));
    }
    return null_device_ ? null_device_.get() : nullptr;
  }

  // The parent's own standard handle, as an inheritable copy. A parent
  // without one (a service has none) gives the child none either.
  HANDLE Inherit(DWORD which, int slot, DWORD& error) {
    HANDLE own = GetStdHandle(which);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, own, self, inherited_[slot].put(), 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      error = GetLastError();
      return nullptr;
    }
    return inherited_[slot].get();
  }

  UniqueHandle stdout_write_;
  UniqueHandle stderr_write_;
  UniqueHandle null_device_;
  UniqueHandle inherited_[3];
  HANDLE handles_[3] = {nullptr, nullptr, nullptr};
  bool any_inherited_ = false;
};

// A job for a child that must end with us: every process in it ends when
// the last handle to the job closes. Win32 error code, 0 on success.
DWORD KillOnClose(HANDLE job) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    return GetLastError();
  }
  return 0;
}

// Ends a suspended child that will not be run.
DWORD EndUnrun(HANDLE process, DWORD error) {
  TerminateProcess(process, 1);
  WaitForSingleObject(process, INFINITE);
  return error;
}

// Puts the suspended child into a job of its own before it runs, so that
// everything it starts is in the job too, then lets it run. Where the job
// cannot be made or joined, `job` stays empty and a kill falls back to the
// child alone, unless the child must end with us (`kill_on_close`): then it
// is ended and never runs. A child that cannot be resumed is ended. Win32
// error code, 0 on success.
DWORD JoinJobAndResume(HANDLE process, UniqueHandle& job, HANDLE thread, bool kill_on_close) {
  job.reset(CreateJobObjectW(nullptr, nullptr));
  DWORD job_error = job ? 0 : GetLastError();
  if (job && kill_on_close) job_error = KillOnClose(job.get());
  if (job && job_error == 0 && !AssignProcessToJobObject(job.get(), process)) {
    job_error = GetLastError();
  }
  if (job_error != 0) {
    job.reset();
    if (kill_on_close) return EndUnrun(process, job_error);
  }
  if (ResumeThread(thread) == static_cast<DWORD>(-1)) return EndUnrun(process, GetLastError());
  return 0;
}

// TerminateJobObject and TerminateProcess only begin the end of the
// processes; until each has gone, the files it has open stay open (a
// browser's helpers keep its profile folder from being removed). A forced
// end therefore waits for them, at most kTreeEndWaitMs: ending takes
// milliseconds, a second or two for a large process on a busy computer.
// Past the bound the kill returns all the same.
constexpr DWORD kTreeEndWaitMs = 5000;

// Polls until `job` has no process left, or the bound has passed, or the
// job cannot be queried.
void AwaitEmptyJob(HANDLE job) {
  const ULONGLONG deadline = GetTickCount64() + kTreeEndWaitMs;
  while (true) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof(info),
                                   nullptr) ||
        info.ActiveProcesses == 0 || GetTickCount64() >= deadline) {
      return;
    }
    Sleep(10);
  }
}

}  // namespace

Result<std::string> FindProgram(const std::string& program) { return LookPath(program); }

struct Child::Rep {
  UniqueHandle process;
  UniqueHandle job;
  UniqueHandle stdout_read;
  UniqueHandle stderr_read;
  DWORD pid = 0;
};

Child::Child(std::unique_ptr<Rep> rep) : rep_(std::move(rep)) {}
Child::~Child() = default;

long Child::pid() const { return static_cast<long>(rep_->pid); }

Result<std::unique_ptr<Child>> Child::Spawn(const SpawnParams& params) {
  Result<WideTexts> texts = WidenTexts(params);
  if (!texts) return Fail(texts.error());

  auto rep = std::make_unique<Rep>();
  // Held until the child has its handles and ours are closed again.
  std::lock_guard spawn_lock(SpawnMutex());
  ChildStdHandles std_handles;
  if (DWORD error = std_handles.Open(params, rep->stdout_read, rep->stderr_read)) {
    return Fail(StartError(params, error));
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = std_handles.handle(0);
  si.StartupInfo.hStdOutput = std_handles.handle(1);
  si.StartupInfo.hStdError = std_handles.handle(2);
  DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
  // A console program whose streams are all ours has no use for a console
  // window; one that shares our console needs to stay attached to it.
  if (!std_handles.any_inherited()) flags |= CREATE_NO_WINDOW;
  HandleListAttribute attribute;
  const std::vector<HANDLE> handle_list = std_handles.Distinct();
  if (!handle_list.empty()) {
    if (DWORD error = attribute.Init(handle_list)) return Fail(StartError(params, error));
    si.lpAttributeList = attribute.list();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(texts->app.c_str(), texts->command_line.data(), nullptr, nullptr,
                      handle_list.empty() ? FALSE : TRUE, flags, nullptr,
                      texts->dir.empty() ? nullptr : texts->dir.c_str(), &si.StartupInfo, &pi)) {
    return Fail(StartError(params, GetLastError()));
  }
  rep->process.reset(pi.hProcess);
  rep->pid = pi.dwProcessId;
  const UniqueHandle thread(pi.hThread);
  if (DWORD error =
          JoinJobAndResume(rep->process.get(), rep->job, thread.get(), params.end_with_parent)) {
    return Fail(StartError(params, error));
  }
  return std::unique_ptr<Child>(new Child(std::move(rep)));
}

Result<std::size_t> Child::Read(Pipe pipe, std::span<char> buffer) {
  UniqueHandle& handle = pipe == Pipe::kStdout ? rep_->stdout_read : rep_->stderr_read;
  if (!handle || buffer.empty()) return std::size_t{0};
  const DWORD want =
      static_cast<DWORD>(std::min<std::size_t>(buffer.size(), static_cast<DWORD>(-1)));
  while (true) {
    DWORD got = 0;
    if (ReadFile(handle.get(), buffer.data(), want, &got, nullptr)) {
      // A zero-byte write by the child arrives as a zero-byte read; only a
      // broken pipe is the end of the stream.
      if (got > 0) return std::size_t{got};
      continue;
    }
    const DWORD error = GetLastError();
    handle.reset();
    if (error == ERROR_BROKEN_PIPE) return std::size_t{0};
    return Fail(StrFormat("exec: read from %s: %s",
                          pipe == Pipe::kStdout ? "standard output" : "standard error",
                          win::Win32ErrorText(error).c_str()),
                win::Win32ErrorKind(error));
  }
}

void Child::AwaitExit() { WaitForSingleObject(rep_->process.get(), INFINITE); }

Status Child::Release() {
  DWORD code = 0;
  if (!GetExitCodeProcess(rep_->process.get(), &code)) {
    return Fail(StrFormat("exec: wait: %s", win::Win32ErrorText(GetLastError()).c_str()));
  }
  if (code == 0) return {};
  return Fail(StrFormat("exit status %lu", static_cast<unsigned long>(code)),
              ErrorKind::kExitStatus);
}

Status Child::Terminate() {
  if (rep_->job && TerminateJobObject(rep_->job.get(), 1)) {
    AwaitEmptyJob(rep_->job.get());
    return {};
  }
  if (TerminateProcess(rep_->process.get(), 1)) {
    WaitForSingleObject(rep_->process.get(), kTreeEndWaitMs);
    return {};
  }
  const DWORD error = GetLastError();
  // An ended process cannot be terminated; there is nothing left to end.
  if (WaitForSingleObject(rep_->process.get(), 0) == WAIT_OBJECT_0) return {};
  return Fail(StrFormat("exec: kill: %s", win::Win32ErrorText(error).c_str()),
              win::Win32ErrorKind(error));
}

// The handles close with Rep (a job that kills on close then ends what
// still runs of the tree); Windows needs no reaping.
void Child::Abandon() {}

}  // namespace glent::platform::detail
