/*
 * Makes a uniquely named folder and removes it with the object unless it was kept.
 */
#include "ScratchFolder.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <system_error>

TScratchFolder::TScratchFolder(const std::string& prefix, const std::filesystem::path& parent) {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path base = !parent.empty() ? parent : (tmp && *tmp) ? tmp : "/tmp";
  std::string name;
  for (char c : prefix) name += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  // mkdtemp overwrites the six X's in place, so the pattern must be a writable string; afterwards
  // it holds the folder's real path.
  std::string pattern = (base / (name + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  path_ = pattern;
}

TScratchFolder::~TScratchFolder() {
  if (kept_) return;
  // With an error code a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}
