// ScratchFolder.h - a folder of one test's own under $TMPDIR (or /tmp). Its
// name is made unique by mkdtemp, so that two runs of the same test at once
// (two build trees, ctest -j) never share one; it goes with its contents at
// the end unless Keep() was called (a failed test's logs and captures).
#pragma once

#include <filesystem>
#include <string>

class TScratchFolder {
 public:
  // prefix begins the folder's name; characters other than letters, digits,
  // '-' and '_' (a parameterised test's '/') become '_'. The folder is made
  // in parent, or where empty under $TMPDIR (or /tmp).
  explicit TScratchFolder(const std::string& prefix = "test", const std::filesystem::path& parent = {});
  ~TScratchFolder();
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
  void Keep() { kept_ = true; }
  bool Kept() const { return kept_; }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};
