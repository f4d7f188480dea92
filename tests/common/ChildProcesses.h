// The processes a test's own process has started and not reaped, whichever
// thread started them (each open DVD title has a navigation helper): what a
// test compares before and after to see that nothing was left running.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <fstream>
#include <set>
#include <string>

namespace vztest {

inline std::set<pid_t> ChildProcesses() {
  std::set<pid_t> children;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return children;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + task->d_name + "/children");
    for (pid_t pid; in >> pid;) children.insert(pid);
  }
  closedir(tasks);
  return children;
}

}  // namespace vztest
