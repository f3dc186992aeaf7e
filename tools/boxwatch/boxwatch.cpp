// boxwatch: starts a program, reads every message box it shows, answers each
// with the next scripted button, and writes down what it saw.
//
//   boxwatch.exe <job file>
//   boxwatch.exe --hold-desktop <ready file>
//
// The second form holds the session's desktop open until it is ended, and
// writes the ready file once it does (see HoldDesktop).
//
// The job file is plain text, one "key value" pair a line. Values that must
// survive byte for byte (command line, paths, environment) are hex:
//
//   cmdline <hex>     the exact command line handed to CreateProcessA
//   wcmdline <hex>    instead of cmdline: a command line in UTF-8, handed to
//                     CreateProcessW as the desktop shell starts programs,
//                     for names the ANSI code page cannot spell
//   dir <hex>         current directory of the program (optional)
//   env <hex>         "NAME=VALUE" added to (or replacing in) our environment
//   wenv <hex>        the same in UTF-8, for values the ANSI code page cannot
//                     spell; with any of these the program gets a wide
//                     environment block (CREATE_UNICODE_ENVIRONMENT), the
//                     env entries converted from the ANSI code page
//   unset <hex>       NAME removed from the environment
//   answer <word>     the next box's answer: ok cancel abort retry ignore yes
//                     no close tryagain continue help, or a button id
//   shots <hex>       directory for a 24-bit BMP of each box (box-<n>.bmp)
//   timeout <ms>      total time allowed (default 60000)
//   report <hex>      the report file to write
//
// The report is line based too, with every byte string in hex:
//
//   boxwatch 1
//   acp <code page>
//   wow64 0|1                  whether the started program runs as a 32-bit
//                              program on 64-bit Windows
//   box <n>
//   pid root|child             the started program, or a process it started
//   caption <hex>
//   text <hex>
//   capture ok|covered|unstable|unmatched|no-lock|failed   (the picture the
//                              icon is told from; unmatched: sound, but no
//                              system icon showed; covered, unstable: no
//                              sound picture in the box's time; no-lock: the
//                              screen lock was not had in the job's time)
//   icon error|question|warning|info|none|other|unknown   (other: a sound
//                              picture shows none of the system's icons;
//                              unknown: no sound picture, nothing is known)
//   copies <n> <m>             copies of the screen taken; m of them showed the
//                              box uncovered and unchanged, without a system icon
//   iconscores <name>:<distance> ...   (when the pixels had to decide)
//   buttons <id> <id> ...
//   child <id> <class> <style> <visible> <hex text>   (every control)
//   picture <hex path>
//   answer <word> <id> | <word> missing | none
//   end
//   ...
//   result exit <code> | timeout | unanswered | bad-answer | start-failed <error>
//   leftover <n>                processes of the job still alive when the
//                               program ended (then ended by us), each with
//   leftover-process <hex image path>
//
// Every process the program starts is put in the same job object, so its
// boxes are watched too and a time-out ends the whole tree.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "BoxPicture.h"
#include "Boxes.h"
#include "Deadline.h"
#include "Job.h"
#include "ReportFiles.h"

namespace boxwatch {

namespace {

using reportfiles::Hex;
using reportfiles::WriteWholeFile;

std::set<DWORD> JobProcesses(HANDLE job, DWORD rootPid) {
  std::set<DWORD> pids{rootPid};
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[255];
  } info{};
  if (QueryInformationJobObject(job, JobObjectBasicProcessIdList, &info, sizeof info, nullptr))
    for (DWORD i = 0; i < info.list.NumberOfProcessIdsInList; ++i)
      pids.insert(static_cast<DWORD>(info.list.ProcessIdList[i]));
  return pids;
}

DWORD ActiveProcesses(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr))
    return 0;
  return info.ActiveProcesses;
}

struct Watch {
  Job job;
  HANDLE jobObject = nullptr;
  DWORD rootPid = 0;
  std::set<DWORD> pids;
  std::set<HWND> seen;
  size_t nextAnswer = 0;
  int boxCount = 0;
  std::string report;
  std::string stop;  // why the watch must end early, empty while all is well
};

struct FindBoxes {
  Watch* watch;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectBox(HWND hwnd, LPARAM param) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): EnumWindows hands our pointer back as an LPARAM
  auto* find = reinterpret_cast<FindBoxes*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (!find->watch->pids.count(pid)) return TRUE;
  if (ClassOf(hwnd) != "#32770" || !IsWindowVisible(hwnd)) return TRUE;
  find->found.push_back(hwnd);
  return TRUE;
}

// The box's icon, told from a picture of it (capture, copies, icon and the
// scores when the pixels had to decide); true when the picture is sound.
bool ReportIcon(Watch& w, HWND box, const BoxContents& b, Picture& picture) {
  // A box's copies are given at most 15 s once the screen lock is held,
  // and never more than the job has left.
  std::string icon, scores;
  CaptureCounts counts;
  Capture capture = CaptureBox(box, b.iconControl, 15000, picture, icon, scores, counts);
  std::string& r = w.report;
  r += std::string("capture ") + CaptureName(capture) + "\n";
  r += "copies " + std::to_string(counts.copies) + " " + std::to_string(counts.unmatched) + "\n";
  r += "icon " + icon + "\n";
  if (!scores.empty()) r += "iconscores" + scores + "\n";
  return capture == Capture::Ok;
}

// The visible buttons, then every control.
void ReportControls(Watch& w, const BoxContents& b) {
  std::string& r = w.report;
  r += "buttons";
  for (const auto& c : b.controls)
    if (IsButton(c) && c.visible) r += " " + std::to_string(c.id);
  r += "\n";
  for (const auto& c : b.controls) {
    char line[128];
    (void)std::snprintf(line, sizeof line, "child %d %s %08lx %d ", c.id, c.className.c_str(),
                  static_cast<unsigned long>(c.style), c.visible ? 1 : 0);
    r += line + Hex(c.text) + "\n";
  }
}

// Clicks the job's next answer; a box without one, or whose answer is no
// button it has, stops the watch.
void Answer(Watch& w, HWND box, const BoxContents& b) {
  std::string& r = w.report;
  if (w.nextAnswer >= w.job.answers.size()) {
    r += "answer none\nend\n";
    w.stop = "unanswered";
    return;
  }
  std::string word = w.job.answers[w.nextAnswer++];
  int id = ButtonId(word);
  HWND button = nullptr;
  for (const auto& c : b.controls)
    if (IsButton(c) && c.visible && c.id == id) button = c.hwnd;
  if (!button) {
    r += "answer " + word + " missing\nend\n";
    w.stop = "bad-answer";
    return;
  }
  r += "answer " + word + " " + std::to_string(id) + "\nend\n";
  // What a click on the button sends to the dialog.
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

// Reports a box that has come up, then answers it.
void HandleBox(Watch& w, HWND box) {
  int n = ++w.boxCount;
  BoxContents b = ReadBox(box);
  std::string& r = w.report;
  r += "box " + std::to_string(n) + "\n";
  r += "pid " + std::string(b.pid == w.rootPid ? "root" : "child") + "\n";
  r += "caption " + Hex(b.caption) + "\n";
  r += "text " + Hex(b.textIndex >= 0 ? b.controls[b.textIndex].text : "") + "\n";
  Picture picture;
  bool captured = ReportIcon(w, box, b, picture);
  ReportControls(w, b);
  if (!w.job.shots.empty()) {
    std::string path = w.job.shots + "\\box-" + std::to_string(n) + ".bmp";
    if (captured && WriteBmp(path, picture)) r += "picture " + Hex(path) + "\n";
  }
  Answer(w, box, b);
}

void Scan(Watch& w) {
  w.pids = JobProcesses(w.jobObject, w.rootPid);
  // A box that has gone may leave its handle to a new one.
  for (auto it = w.seen.begin(); it != w.seen.end();)
    it = IsWindow(*it) ? std::next(it) : w.seen.erase(it);
  FindBoxes find{&w, {}};
  EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&find));
  for (HWND box : find.found) {
    if (!w.stop.empty()) return;
    if (w.seen.insert(box).second) HandleBox(w, box);
  }
}

// Wine closes a desktop one second after the last program that used it has
// ended, and ends the desktop's own process (explorer.exe) with it. The next
// program that needs the desktop then starts a new desktop process as its
// own child: when that is the program under test, the desktop process lands
// in its job, is counted as left over and is ended with the job, under
// whatever else is running in the session. Held for the whole session, the
// desktop is started once, by us, and never closes between programs.
int HoldDesktop(const char* readyFile) {
  if (!GetDesktopWindow()) {
    (void)std::fprintf(stderr, "boxwatch: no desktop window (error %lu)\n", GetLastError());
    return 1;
  }
  if (!WriteWholeFile(readyFile, "ready\n")) {
    (void)std::fprintf(stderr, "boxwatch: cannot write %s\n", readyFile);
    return 3;
  }
  Sleep(INFINITE);
  return 0;
}

// Starts the program suspended in a job object of its own, which ends the
// whole tree when it closes, and lets it run.
bool StartInJob(Watch& w, PROCESS_INFORMATION& pi) {
  w.jobObject = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(w.jobObject, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  if (!StartProgram(w.job, pi)) return false;
  AssignProcessToJobObject(w.jobObject, pi.hProcess);
  BOOL wow64 = FALSE;
  if (!IsWow64Process(pi.hProcess, &wow64)) wow64 = FALSE;
  w.report += std::string("wow64 ") + (wow64 ? "1" : "0") + "\n";
  w.rootPid = pi.dwProcessId;
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  return true;
}

// Watches for boxes until the program ends, a box cannot be answered or the
// time is up; returns how it ended ("exit <code>", "timeout", ...).
std::string WatchUntilEnd(Watch& w, HANDLE process) {
  DWORD start = GetTickCount();
  jobDeadline = start + w.job.timeoutMs;
  for (;;) {
    DWORD wait = WaitForSingleObject(process, 20);
    Scan(w);
    if (!w.stop.empty()) return w.stop;
    if (wait == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(process, &code);
      return "exit " + std::to_string(code);
    }
    if (GetTickCount() - start > w.job.timeoutMs) return "timeout";
  }
}

// Reports the processes of the tree still running after the program ended,
// ends the tree and adds the result.
void EndJob(Watch& w, HANDLE process, const std::string& result) {
  std::string leftovers;
  DWORD leftover = 0;
  if (result.compare(0, 4, "exit") == 0) {
    leftover = ActiveProcesses(w.jobObject);
    for (DWORD pid : JobProcesses(w.jobObject, w.rootPid)) {
      if (pid == w.rootPid) continue;
      HANDLE other = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
      char image[MAX_PATH] = {};
      DWORD size = MAX_PATH;
      if (other && QueryFullProcessImageNameA(other, 0, image, &size))
        leftovers += "leftover-process " + Hex(std::string(image, size)) + "\n";
      if (other) CloseHandle(other);
    }
  }
  TerminateJobObject(w.jobObject, 1);
  WaitForSingleObject(process, 5000);
  w.report += "result " + result + "\n";
  w.report += "leftover " + std::to_string(leftover) + "\n" + leftovers;
}

}  // namespace

}  // namespace boxwatch

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--hold-desktop") == 0) return boxwatch::HoldDesktop(argv[2]);
  if (argc != 2) {
    (void)std::fprintf(stderr, "usage: boxwatch <job file> | boxwatch --hold-desktop <ready file>\n");
    return 2;
  }
  boxwatch::Watch w;
  if (!boxwatch::LoadJob(argv[1], w.job)) return 2;
  w.report = "boxwatch 1\nacp " + std::to_string(GetACP()) + "\n";
  PROCESS_INFORMATION pi{};
  if (!boxwatch::StartInJob(w, pi)) {
    w.report += "result start-failed " + std::to_string(GetLastError()) + "\n";
    return reportfiles::WriteWholeFile(w.job.report, w.report) ? 0 : 3;
  }
  boxwatch::EndJob(w, pi.hProcess, boxwatch::WatchUntilEnd(w, pi.hProcess));
  CloseHandle(pi.hProcess);
  CloseHandle(w.jobObject);
  return reportfiles::WriteWholeFile(w.job.report, w.report) ? 0 : 3;
}
