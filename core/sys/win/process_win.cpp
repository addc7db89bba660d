// run_process on Windows: CreateProcessW with three pipes, a thread pumping
// each pipe, and a Job object so that the time limit takes the whole tree.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sys/process.h"
#include "core/sys/win/command_line.h"
#include "core/sys/win/wide.h"

namespace zib {
namespace {

constexpr DWORD kPipeBuffer = 64 * 1024;
// After the kill, how long the pumps may take to see the pipes close before
// their reads are cancelled (a process outside the job may hold a pipe).
constexpr DWORD kDrainMillis = 2000;
// After the child's own exit, how long the pumps may take to read what it
// left in the pipes before their reads are cancelled.
constexpr DWORD kExitDrainMillis = 200;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.release();
    }
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  HANDLE* out() {
    reset();
    return &h_;
  }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (h_) ::CloseHandle(h_);
    h_ = nullptr;
  }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_ = nullptr;
};

// One pipe end and the thread that drains or fills it.
struct Pump {
  HANDLE pipe = nullptr;
  std::string* sink = nullptr;          // reading: the child's output goes here
  size_t cap = SIZE_MAX;                // reading: the most kept, the rest dropped
  const std::string* source = nullptr;  // writing: this goes to the child
  Handle thread;
};

DWORD WINAPI read_pipe(void* arg) {
  auto* p = static_cast<Pump*>(arg);
  char buf[16384];
  DWORD got = 0;
  while (::ReadFile(p->pipe, buf, sizeof buf, &got, nullptr) && got > 0)
    if (p->sink->size() < p->cap)
      p->sink->append(buf, std::min<size_t>(got, p->cap - p->sink->size()));
  return 0;
}

// Closes the pipe when done, which is the child's end of file.
DWORD WINAPI write_pipe(void* arg) {
  auto* p = static_cast<Pump*>(arg);
  size_t written = 0;
  while (written < p->source->size()) {
    const DWORD chunk = DWORD(std::min<size_t>(p->source->size() - written, kPipeBuffer));
    DWORD put = 0;
    // Fails once the child has closed its end: the rest is simply not wanted.
    if (!::WriteFile(p->pipe, p->source->data() + written, chunk, &put, nullptr)) break;
    written += put;
  }
  ::CloseHandle(p->pipe);
  return 0;
}

bool start_pump(Pump& p) {
  p.thread = Handle(::CreateThread(nullptr, 0, p.source ? write_pipe : read_pipe, &p, 0, nullptr));
  return bool(p.thread);
}

// Waits for a pump to finish, cancelling its blocked read or write when it
// does not finish by itself within `grace_ms`.
void finish_pump(Pump& p, DWORD grace_ms) {
  if (!p.thread) return;
  if (::WaitForSingleObject(p.thread.get(), grace_ms) == WAIT_TIMEOUT) {
    // A cancel that lands between two calls is lost, hence the loop.
    do {
      ::CancelSynchronousIo(p.thread.get());
    } while (::WaitForSingleObject(p.thread.get(), 50) == WAIT_TIMEOUT);
  }
  p.thread.reset();
}

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(double secs) {
  // Capped at 30 days: longer is "no limit" in practice, and the waits take
  // at most 49 days in one call.
  if (!(secs > 0)) return Clock::now();
  if (secs > 30.0 * 86400) secs = 30.0 * 86400;
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
}

DWORD millis_left(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left >= INFINITE ? INFINITE - 1 : DWORD(left);
}

// A job whose processes all die when it is closed, so that nothing of the
// child's tree outlives a kill or a crash of this process.
Handle make_job() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION lim{};
  lim.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &lim, sizeof lim))
    job.reset();
  return job;
}

// A child that finished normally may leave processes behind on purpose (as
// on other systems, where only the time limit kills the group): lift the
// kill-on-close before the job handle goes.
void release_job(Handle& job) {
  if (!job) return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION lim{};
  ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &lim, sizeof lim);
  job.reset();
}

// A pipe whose `child_end` is inheritable and whose other end is not.
bool make_pipe(Handle& child_end, Handle& our_end, bool child_reads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, kPipeBuffer)) return false;
  *child_end.out() = child_reads ? r : w;
  *our_end.out() = child_reads ? w : r;
  return ::SetHandleInformation(our_end.get(), HANDLE_FLAG_INHERIT, 0) != 0;
}

// Starts the child suspended with exactly the three pipe ends inherited (the
// handle list keeps pipes of concurrent calls out of each other's children).
bool create_child(std::wstring& cmd, HANDLE in, HANDLE out, HANDLE err, PROCESS_INFORMATION& pi) {
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  HANDLE inherited[3] = {in, out, err};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> buf(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf.data());
  bool have_list = size > 0 && ::InitializeProcThreadAttributeList(list, 1, 0, &size);
  if (have_list && !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                inherited, sizeof inherited, nullptr, nullptr)) {
    ::DeleteProcThreadAttributeList(list);
    have_list = false;
  }
  DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
  if (have_list) {
    si.lpAttributeList = list;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  const BOOL ok = ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                   nullptr, &si.StartupInfo, &pi);
  if (have_list) ::DeleteProcThreadAttributeList(list);
  return ok != 0;
}

}  // namespace

ProcessResult run_process(const ProcessCall& call) {
  ProcessResult r;
  if (call.argv.empty()) return r;
  auto cmd = windows_command_line(call.argv);
  if (!cmd) return r;

  Handle in_child, in_ours, out_child, out_ours, err_child, err_ours;
  if (!make_pipe(in_child, in_ours, true) || !make_pipe(out_child, out_ours, false) ||
      !make_pipe(err_child, err_ours, false))
    return r;

  // The pumps start before the child: when one cannot, nothing has run yet.
  // Until the child holds its ends, ours keep the pipes open.
  Pump out{out_ours.get(), &r.out, call.max_output, nullptr, {}};
  Pump err{err_ours.get(), &r.err, call.max_output, nullptr, {}};
  Pump in{nullptr, nullptr, SIZE_MAX, &call.input, {}};
  bool pumps = start_pump(out) && start_pump(err);
  if (pumps && !call.input.empty()) {
    in.pipe = in_ours.release();  // the writer closes it
    if (!start_pump(in)) {
      in_ours = Handle(in.pipe);
      pumps = false;
    }
  }
  in_ours.reset();  // nothing to write, or the writer owns it: the child sees end of file

  PROCESS_INFORMATION pi{};
  const bool started =
      pumps && create_child(*cmd, in_child.get(), out_child.get(), err_child.get(), pi);
  // From here the child holds the only copies of its ends, so its exit closes
  // the pipes (and if it never started, the pumps stop at once).
  in_child.reset(), out_child.reset(), err_child.reset();
  if (!started) {
    for (Pump* p : {&in, &out, &err}) finish_pump(*p, INFINITE);
    r.out.clear(), r.err.clear();
    return r;
  }
  r.started = true;
  Handle process(pi.hProcess), thread(pi.hThread);
  Handle job = make_job();
  if (job && !::AssignProcessToJobObject(job.get(), process.get())) job.reset();
  ::ResumeThread(thread.get());
  thread.reset();

  const auto deadline = deadline_after(call.timeout_secs);
  // The pumps run all along, so a child that writes much never blocks on a
  // full pipe. Once the child has ended, what it wrote is in the pipes; a
  // process it left behind may hold them open for ever, so its output gets
  // only a short while more, within the time limit.
  r.timed_out = ::WaitForSingleObject(process.get(), millis_left(deadline)) == WAIT_TIMEOUT;
  if (r.timed_out) {
    if (job)
      ::TerminateJobObject(job.get(), 1);
    else
      ::TerminateProcess(process.get(), 1);
  }
  const DWORD grace =
      r.timed_out ? kDrainMillis : std::min(kExitDrainMillis, millis_left(deadline));
  for (Pump* p : {&out, &err}) finish_pump(*p, grace);
  finish_pump(in, 0);  // input the child left unread is not waited for
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!r.timed_out && ::GetExitCodeProcess(process.get(), &code)) r.exit_code = int(code);
  if (r.timed_out)
    job.reset();  // its kill-on-close takes what the terminate may have missed
  else
    release_job(job);
  return r;
}

}  // namespace zib
