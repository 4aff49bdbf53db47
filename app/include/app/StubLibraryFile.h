// StubLibraryFile.h - the stub library written into the current directory
// while the program runs, and removed at exit.
//
// The file is created exclusively: a file of that name that is already
// there is never replaced. If it already holds exactly the image it is
// adopted as this run's own; any other file makes creation fail and is left
// alone. At exit only the file this run wrote or adopted is removed, and
// only while it still holds the image, so a user's file is never lost.
//
// Instances in one directory share the file: each holds a shared advisory
// lock (flock) on it while it runs, and the file goes only with the last of
// them (the one that can take the lock alone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace StubLibrary {

// The file could not be created; the message names it.
class EFCreateError : public std::runtime_error {
 public:
  explicit EFCreateError(const std::string& FileName);
};

class TStubLibraryFile {
 public:
  TStubLibraryFile(const std::uint8_t* Image, std::size_t Size) : image_(Image), size_(Size) {}
  ~TStubLibraryFile();
  TStubLibraryFile(const TStubLibraryFile&) = delete;
  TStubLibraryFile& operator=(const TStubLibraryFile&) = delete;

  // Writes the image to FileName, resolved against the current directory
  // now, in one write. Throws EFCreateError when that is not possible; a
  // partly written file is removed again before the error is raised. While
  // this run owns a file, it does nothing.
  void Create(const std::string& FileName);

  // Removes the file if Create wrote or adopted it, it still holds the
  // image and no other instance holds it. Reports nothing.
  void Remove();

  bool Owned() const { return !path_.empty(); }

 private:
  bool HoldsImage(const std::string& Path) const;

  const std::uint8_t* image_;
  std::size_t size_;
  std::string path_;  // absolute path of the file this run owns, or empty
  int lock_ = -1;     // open on that file, with a shared lock
};

}  // namespace StubLibrary
