#pragma once

#include <filesystem>
#include <string>

namespace x11test {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents on
// destruction unless keep() was called (e.g. because the test failed and its
// logs and captures are wanted).
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "x11test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void keep() { kept_ = true; }
  bool kept() const { return kept_; }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

}  // namespace x11test
