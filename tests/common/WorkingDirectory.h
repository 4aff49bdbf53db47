// WorkingDirectory.h - a fresh scratch folder made the current directory for
// the object's life (the program writes its stub library into the current
// directory); the previous one comes back and the folder goes at the end.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class TWorkingDirectory {
 public:
  // Prefix names the folder under the system's temporary directory.
  explicit TWorkingDirectory(const std::string& Prefix);
  ~TWorkingDirectory();
  TWorkingDirectory(const TWorkingDirectory&) = delete;
  TWorkingDirectory& operator=(const TWorkingDirectory&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Names of what the folder holds, in no particular order.
  std::vector<std::string> Entries() const;

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};
