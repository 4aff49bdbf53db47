/*
 * Finds processes by reading /proc: by an environment tag, by process group, or one at a time by
 * pid. The sweeps list the numeric folders once and then read each process's files, so a process
 * can exit between the two steps. Such a process has no parsable stat text and counts as dead,
 * which keeps races from turning into false finds.
 */
#include "StrayProcesses.h"

#include "ChildProcess.h"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace x11test {
namespace {
std::vector<pid_t> allPids();
}

std::string currentTag() {
  const char* tag = std::getenv(kTagVariable);
  return (tag && *tag) ? tag : "x11test";
}

std::vector<pid_t> findTaggedProcesses(const std::string& tag) {
  const std::string wanted = std::string(kTagVariable) + "=" + tag;
  std::vector<pid_t> found;
  for (pid_t pid : allPids()) {
    if (pid == getpid() || !processAlive(pid)) continue;
    // Entries in environ are separated by NUL. Whole entries are compared, so a search for tag "a"
    // does not match a process tagged "ab".
    std::istringstream environment(readTextFile("/proc/" + std::to_string(pid) + "/environ"));
    std::string variable;
    while (std::getline(environment, variable, '\0')) {
      if (variable == wanted) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

std::string processCommandLine(pid_t pid) {
  std::string text = readTextFile("/proc/" + std::to_string(pid) + "/cmdline");
  while (!text.empty() && text.back() == '\0') text.pop_back();
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

namespace {

struct ProcessStat {
  // X counts as dead in isLive, so a stat that could not be read is never taken for a running
  // process.
  char state = 'X';
  pid_t group = -1;
};

// "pid (comm) S ppid pgrp ...": the fields after the last ')'.
ProcessStat readStat(pid_t pid) {
  const std::string stat = readTextFile("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself hold spaces and ')'. In "12 (a) b) S 1 12" only the last
  // ')' leads to state S, parent 1 and group 12.
  const auto close = stat.rfind(')');
  ProcessStat result;
  if (close == std::string::npos) return result;
  std::istringstream fields(stat.substr(close + 1));
  int parent = 0;
  // Drops a half-filled result, so a state without a group is not passed on.
  if (!(fields >> result.state >> parent >> result.group)) return {};
  return result;
}

bool isLive(const ProcessStat& stat) { return stat.state != 'Z' && stat.state != 'X'; }

std::vector<pid_t> allPids() {
  std::vector<pid_t> pids;
  std::error_code error;
  // With the error code, a /proc that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos) pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

}  // namespace

bool processAlive(pid_t pid) { return isLive(readStat(pid)); }

std::vector<pid_t> liveMembersOfGroup(pid_t pgid) {
  std::vector<pid_t> members;
  for (pid_t pid : allPids()) {
    const ProcessStat stat = readStat(pid);
    if (stat.group == pgid && isLive(stat)) members.push_back(pid);
  }
  return members;
}

}  // namespace x11test
