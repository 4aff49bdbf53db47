// WorkingDirectory.h - a fresh scratch folder made the current directory for
// the object's life (the program writes its stub library into the current
// directory); the previous one comes back and the folder goes at the end.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ScratchFolder.h"

class TWorkingDirectory {
 public:
  // prefix names the folder under the system's temporary directory.
  explicit TWorkingDirectory(const std::string& prefix);
  ~TWorkingDirectory();
  TWorkingDirectory(const TWorkingDirectory&) = delete;
  TWorkingDirectory& operator=(const TWorkingDirectory&) = delete;

  const std::filesystem::path& Path() const { return folder_.Path(); }
  // Names of what the folder holds, in no particular order.
  std::vector<std::string> Entries() const;

 private:
  std::filesystem::path previous_;
  TScratchFolder folder_;
};
