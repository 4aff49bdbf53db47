// FolderContents.h - everything a folder holds, read without following
// links, so that a test can tell whether a program touched it: an entry that
// appears, disappears, changes its bytes or is replaced by a new file of the
// same content shows as a difference.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>

namespace DeployTest {

struct TFolderEntry {
  enum class TKind { File, Folder, Link, Other };
  TKind Kind = TKind::Other;
  // A file's bytes, a link's target; empty for the others.
  std::string Content;
  // Files and links only: a file deleted and written again gets another
  // inode, one written in place another modification time.
  ino_t Inode = 0;
  std::int64_t ModifiedNs = 0;
  unsigned Permissions = 0;
  uid_t Owner = 0;

  friend bool operator==(const TFolderEntry&, const TFolderEntry&) = default;
};

// Relative path (from the folder read) -> entry, subfolders included.
using TFolderContents = std::map<std::string, TFolderEntry>;

TFolderContents ReadFolder(const std::filesystem::path& Folder);

// The bytes of a file; throws when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& File);

// Readable summaries for failure messages (never the raw bytes).
void PrintTo(const TFolderEntry& Entry, std::ostream* Out);
void PrintTo(const TFolderContents& Contents, std::ostream* Out);

}  // namespace DeployTest
