/*
 * Takes a snapshot of a folder tree as a map from relative path to entry, to be compared with a
 * later one by ==. ReadFolder walks the tree and passes each path to ReadEntry, which picks by
 * kind what belongs in the entry. The PrintTo overloads turn entries and whole snapshots into
 * text, with a size and a hash in place of a file's bytes.
 */
#include "FolderContents.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace DeployTest {

namespace fs = std::filesystem;

namespace {

TFolderEntry ReadEntry(const fs::path& Path) {
  struct stat Info {};
  // lstat describes a link itself; stat would describe its target and fail on a dangling link.
  if (::lstat(Path.c_str(), &Info) != 0)
    throw std::system_error(errno, std::generic_category(), "lstat " + Path.string());
  TFolderEntry Entry;
  // Keeps the permission, set-ID and sticky bits and drops the file type: 0100644 becomes 0644.
  Entry.Permissions = Info.st_mode & 07777;
  Entry.Owner = Info.st_uid;
  if (S_ISDIR(Info.st_mode)) {
    Entry.Kind = TFolderEntry::TKind::Folder;
    return Entry;  // its own times change with what it holds; its entries are compared instead
  }
  Entry.Inode = Info.st_ino;
  // One integer for both parts: 2 s and 5 ns give 2000000005.
  Entry.ModifiedNs = static_cast<std::int64_t>(Info.st_mtim.tv_sec) * 1'000'000'000 + Info.st_mtim.tv_nsec;
  // A pipe, socket or device matches neither branch and stays Other with empty content; opening a
  // pipe to read it could block.
  if (S_ISREG(Info.st_mode)) {
    Entry.Kind = TFolderEntry::TKind::File;
    Entry.Content = ReadFileBytes(Path);
  } else if (S_ISLNK(Info.st_mode)) {
    Entry.Kind = TFolderEntry::TKind::Link;
    Entry.Content = fs::read_symlink(Path).string();
  }
  return Entry;
}

const char* KindName(TFolderEntry::TKind Kind) {
  switch (Kind) {
    case TFolderEntry::TKind::File:
      return "file";
    case TFolderEntry::TKind::Folder:
      return "folder";
    case TFolderEntry::TKind::Link:
      return "link";
    case TFolderEntry::TKind::Other:
      break;
  }
  return "other";
}

}  // namespace

std::string ReadFileBytes(const fs::path& File) {
  std::ifstream In(File, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + File.string());
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

TFolderContents ReadFolder(const fs::path& Folder) {
  TFolderContents Contents;
  // By default the iterator lists linked folders without entering them, so a link cycle cannot
  // trap it.
  for (auto It = fs::recursive_directory_iterator(Folder); It != fs::recursive_directory_iterator(); ++It)
    Contents[fs::relative(It->path(), Folder).string()] = ReadEntry(It->path());
  return Contents;
}

void PrintTo(const TFolderEntry& Entry, std::ostream* Out) {
  *Out << KindName(Entry.Kind);
  if (Entry.Kind == TFolderEntry::TKind::File)
    *Out << " of " << Entry.Content.size() << " bytes (content hash " << std::hash<std::string>{}(Entry.Content) << ")";
  if (Entry.Kind == TFolderEntry::TKind::Link) *Out << " to " << Entry.Content;
  *Out << ", mode " << std::oct << Entry.Permissions << std::dec << ", owner " << Entry.Owner;
  if (Entry.Kind != TFolderEntry::TKind::Folder) *Out << ", inode " << Entry.Inode << ", modified " << Entry.ModifiedNs;
}

void PrintTo(const TFolderContents& Contents, std::ostream* Out) {
  if (Contents.empty()) *Out << "(empty)";
  for (const auto& [Name, Entry] : Contents) {
    *Out << "\n  " << Name << ": ";
    PrintTo(Entry, Out);
  }
}

}  // namespace DeployTest
