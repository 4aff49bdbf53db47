#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace x11test {

// Every process the harness starts carries X11TEST_TAG in its environment:
// the value of the test's own X11TEST_TAG (ctest sets it to the build
// folder), or "x11test" when unset. A sweep after the tests finds anything a
// crashed test left running.
inline constexpr const char* kTagVariable = "X11TEST_TAG";
std::string currentTag();

// Processes other than this one whose environment holds X11TEST_TAG=tag.
std::vector<pid_t> findTaggedProcesses(const std::string& tag);

// The command line of a process, arguments separated by spaces; empty when
// the process is gone.
std::string processCommandLine(pid_t pid);

// True while /proc/<pid> exists and is not a zombie.
bool processAlive(pid_t pid);

// Members of process group `pgid` that are not zombies.
std::vector<pid_t> liveMembersOfGroup(pid_t pgid);

}  // namespace x11test
