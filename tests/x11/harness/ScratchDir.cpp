/*
 * Creates a uniquely named folder under TMPDIR, or /tmp if that is unset or empty, and removes it
 * with its contents unless kept_ is set.
 */
#include "ScratchDir.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace x11test {

ScratchDir::ScratchDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = (tmp && *tmp) ? tmp : "/tmp";
  std::string sanitized;
  // Path separators are replaced too: "a b/c" becomes "a_b_c" and stays one path component.
  for (char c : prefix) sanitized += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  std::string pattern = (base / (sanitized + "-XXXXXX")).string();
  // mkdtemp writes the final name in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  path_ = buffer.data();
}

ScratchDir::~ScratchDir() {
  if (kept_) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace x11test
