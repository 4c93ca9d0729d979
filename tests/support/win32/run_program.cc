#include "tests/support/run_program.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

std::wstring Wide(const std::string& s) {
  if (s.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// One argument as the C runtime's command-line parser takes it back.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

SECURITY_ATTRIBUTES gInheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

HANDLE CaptureFile(std::wstring* path) {
  wchar_t dir[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"llc", 0, name) == 0) {
    return INVALID_HANDLE_VALUE;
  }
  *path = name;
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &gInheritable,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

std::string Slurp(HANDLE h) {
  std::string all;
  if (h == INVALID_HANDLE_VALUE) return all;
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) all.append(buf, n);
  return all;
}

// The child inherits these three handles and nothing else: what the C
// runtime opens is inheritable, and a file of another test thread held by
// a child would outlive its use (on Windows an open file cannot simply be
// deleted, as the program under test does).
// A null `out` leaves the child without standard output.
bool StartWithOnly(const std::wstring& app, std::wstring& line, const std::wstring& cwd,
                   HANDLE in, HANDLE out, HANDLE err, PROCESS_INFORMATION* pi) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
  std::vector<HANDLE> handles = {in, err};
  if (out != nullptr) handles.push_back(out);
  bool started = false;
  if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
    STARTUPINFOEXW si = {};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    si.lpAttributeList = list;
    started = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                             EXTENDED_STARTUPINFO_PRESENT, nullptr, cwd.c_str(), &si.StartupInfo,
                             pi) != 0;
  }
  DeleteProcThreadAttributeList(list);
  return started;
}

}  // namespace

ProgramResult RunProgramOn(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workDir, int timeLimitMs, StdoutTarget target) {
  ProgramResult result;
  std::wstring outPath, errPath;
  HANDLE capture = CaptureFile(&outPath);
  HANDLE err = CaptureFile(&errPath);
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &gInheritable,
                          OPEN_EXISTING, 0, nullptr);
  // The output the child gets, when it is not the capture file.
  HANDLE other = INVALID_HANDLE_VALUE;
  HANDLE out = capture;
  switch (target) {
    case StdoutTarget::Captured:
      break;
    case StdoutTarget::ReaderGone: {
      HANDLE reader = nullptr;
      if (CreatePipe(&reader, &other, &gInheritable, 0)) {
        CloseHandle(reader);  // nobody will ever read
      } else {
        other = INVALID_HANDLE_VALUE;
      }
      out = other;
      break;
    }
    case StdoutTarget::Closed:
      out = nullptr;
      break;
    case StdoutTarget::FullDevice:
      other = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &gInheritable,
                          OPEN_EXISTING, 0, nullptr);
      out = other;
      break;
  }
  const std::wstring app = Wide(program);
  std::wstring line;
  AppendQuoted(line, app);
  for (const std::string& a : args) {
    line += L' ';
    AppendQuoted(line, Wide(a));
  }
  const std::wstring cwd = Wide(workDir);

  PROCESS_INFORMATION pi = {};
  const bool handles = capture != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                       in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE;
  // Under an emulator a process start now and then fails while many
  // threads start processes at once: a start that failed is tried again,
  // and a start that never succeeds says why.
  bool started = false;
  DWORD startError = 0;
  for (int attempt = 0; handles && !started && attempt < 10; ++attempt) {
    if (attempt > 0) Sleep(50);
    started = StartWithOnly(app, line, cwd, in, out, err, &pi);
    if (!started) startError = GetLastError();
  }
  if (started) {
    const DWORD wait = timeLimitMs > 0 ? static_cast<DWORD>(timeLimitMs) : INFINITE;
    if (WaitForSingleObject(pi.hProcess, wait) == WAIT_TIMEOUT) {
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, INFINITE);
      result.timedOut = true;
    }
    DWORD code = 0;
    if (!result.timedOut && GetExitCodeProcess(pi.hProcess, &code)) {
      result.exitCode = static_cast<int>(code);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  result.out = Slurp(capture);
  result.err = Slurp(err);
  if (!started) result.err += "the test could not start the program (error " + std::to_string(startError) + ")\n";
  for (HANDLE h : {in, capture, err, other}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (!outPath.empty()) DeleteFileW(outPath.c_str());
  if (!errPath.empty()) DeleteFileW(errPath.c_str());
  return result;
}

std::string ProgramPath(const std::string& name) {
  // The test programs are built next to the programs they run.
  char self[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH + 1);
  std::string dir(self, n);
  const std::size_t cut = dir.find_last_of("\\/");
  dir = cut == std::string::npos ? std::string(".") : dir.substr(0, cut);
  return dir + "\\" + name + ".exe";
}
