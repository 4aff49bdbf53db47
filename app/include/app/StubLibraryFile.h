// StubLibraryFile.h - the stub library written into the current directory
// while the program runs, and removed at exit.
//
// The file is created exclusively and takes its name only once it is
// complete: a file of that name that is already there is never replaced,
// and another instance never finds the file half written. If it already holds exactly the image it is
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
  enum class TPublish { Published, Exists, Failed };
  enum class TAdopt { Adopted, Gone, Foreign };
  // Puts a complete, locked file of the image under Path.
  TPublish Publish(const std::string& Dir, const std::string& Path);
  // Takes the file under Path as this run's if it is the image.
  TAdopt Adopt(const std::string& Path);
  bool HoldsImage(int Fd) const;

  const std::uint8_t* image_;
  std::size_t size_;
  std::string path_;  // absolute path of the file this run owns, or empty
  int lock_ = -1;     // open on that file, with a shared lock
};

}  // namespace StubLibrary
