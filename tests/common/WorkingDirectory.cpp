/*
 * Moves the whole process into a scratch folder and back, so the lifetimes of several objects must
 * nest.
 */
#include "WorkingDirectory.h"

TWorkingDirectory::TWorkingDirectory(const std::string& prefix)
    : previous_(std::filesystem::current_path()), folder_(prefix) {
  std::filesystem::current_path(folder_.Path());
}

TWorkingDirectory::~TWorkingDirectory() {
  // Back out of the folder before it goes.
  std::error_code ignored;
  // The error_code overload, because a filesystem_error leaving a destructor would terminate the
  // process.
  std::filesystem::current_path(previous_, ignored);
}

std::vector<std::string> TWorkingDirectory::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.Path()))
    names.push_back(entry.path().filename());
  return names;
}
