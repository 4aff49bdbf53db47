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
// Only a regular file that belongs to the user running the program can be
// adopted; nothing else under the name is ever opened for reading (a FIFO
// would wait for a writer) and none of it is removed. The directory is the
// current one at the first Create, held open from then on: a folder renamed
// or moved while the program runs is still the one the file goes from.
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

// The file could not be created. The message names the file, and on a
// second line the folder and the system's reason.
class EFCreateError : public std::runtime_error {
 public:
  // Error: the errno value that says why.
  EFCreateError(const std::string& FileName, const std::string& Folder, int Error);
  // The file's full path.
  const std::string& Path() const { return path_; }
  // The system's reason, as strerror gives it.
  const std::string& Reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

class TStubLibraryFile {
 public:
  TStubLibraryFile(const std::uint8_t* Image, std::size_t Size) : image_(Image), size_(Size) {}
  ~TStubLibraryFile();
  TStubLibraryFile(const TStubLibraryFile&) = delete;
  TStubLibraryFile& operator=(const TStubLibraryFile&) = delete;

  // Writes the image to FileName in the directory (the current one at the
  // first call). Throws EFCreateError when that is not possible; a
  // partly written file is removed again before the error is raised. While
  // this run owns a file, it does nothing.
  void Create(const std::string& FileName);

  // Removes the file if Create wrote or adopted it, it still holds the
  // image and no other instance holds it. Reports nothing. System calls
  // alone, nothing allocated: it may run in a signal handler.
  void Remove();

  // Remove, and the directory is let go: a later Create starts from the
  // current directory of its time.
  void Close();

  bool Owned() const { return !name_.empty(); }

 private:
  enum class TPublish { Published, Exists, Failed };
  enum class TAdopt { Adopted, Gone, Foreign };
  // Puts a complete, locked file of the image under Name; Failed leaves
  // errno telling why.
  TPublish Publish(const std::string& Name);
  // Takes the file under Name as this run's if it is the image.
  TAdopt Adopt(const std::string& Name);
  bool HoldsImage(int Fd) const;

  const std::uint8_t* image_;
  std::size_t size_;
  int dir_ = -1;      // the directory, from the first Create on
  std::string name_;  // name of the file this run owns there, or empty
  int lock_ = -1;     // open on that file, with a shared lock
};

}  // namespace StubLibrary
