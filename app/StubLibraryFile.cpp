#include "app/StubLibraryFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace StubLibrary {

EFCreateError::EFCreateError(const std::string& FileName, const std::string& Folder, int Error)
    : std::runtime_error("Impossible de créer le fichier " + FileName + ".\n" + Folder + ": " + std::strerror(Error)),
      path_((std::filesystem::path(Folder) / FileName).string()),
      reason_(std::strerror(Error)) {}

namespace {

class TFileDescriptor {
 public:
  explicit TFileDescriptor(int Fd) : fd_(Fd) {}
  ~TFileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  int Get() const { return fd_; }
  // Hands the descriptor over.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool SameFile(const struct stat& A, const struct stat& B) { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; }

// Whether Name in Dir names the file open on Fd (not a file put in its
// place since).
bool NamesOpenFile(int Dir, const std::string& Name, int Fd) {
  struct stat named {};
  struct stat open {};
  return ::fstatat(Dir, Name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(Fd, &open) == 0 &&
         SameFile(named, open);
}

// All of Bytes, or false with errno telling why.
bool WriteWhole(int Fd, const std::uint8_t* Bytes, std::size_t Size) {
  std::size_t Done = 0;
  while (Done < Size) {
    const ssize_t Written = ::write(Fd, Bytes + Done, Size - Done);
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0) {
      if (Written == 0) errno = ENOSPC;
      return false;
    }
    Done += static_cast<std::size_t>(Written);
  }
  return ::fsync(Fd) == 0;
}

// A shared lock without waiting on whoever holds the file exclusively: the
// last instance holds it so only while it removes the file, a stranger may
// hold it for ever.
bool LockShared(int Fd) {
  for (int Attempt = 0; Attempt < 100; ++Attempt) {
    if (::flock(Fd, LOCK_SH | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

bool TStubLibraryFile::HoldsImage(int Fd) const {
  // Piece by piece into a buffer of its own: this may run in a signal
  // handler (see Remove), where nothing may be allocated.
  struct stat info {};
  if (::fstat(Fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != size_)
    return false;
  std::uint8_t piece[1024];
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::pread(Fd, piece, sizeof piece, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return got == size_;
    const auto count = static_cast<std::size_t>(n);
    if (got + count > size_ || std::memcmp(piece, image_ + got, count) != 0) return false;
    got += count;
  }
}

TStubLibraryFile::TPublish TStubLibraryFile::Publish(const std::string& Name) {
  // Written and locked before it has a name, then given the name in one
  // step: another instance never finds the file partly written, and one
  // that finds it complete finds it held too.
  TFileDescriptor file(::openat(dir_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644));
  if (file.Get() >= 0) {
    if (!WriteWhole(file.Get(), image_, size_)) return TPublish::Failed;
    ::flock(file.Get(), LOCK_SH);
    const std::string self = "/proc/self/fd/" + std::to_string(file.Get());
    if (::linkat(AT_FDCWD, self.c_str(), dir_, Name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      lock_ = file.Release();
      name_ = Name;
      return TPublish::Published;
    }
    if (errno == EEXIST) return TPublish::Exists;
    // No links on this file system, or no /proc: the plain way below.
  }
  TFileDescriptor named(::openat(dir_, Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (named.Get() < 0) return errno == EEXIST ? TPublish::Exists : TPublish::Failed;
  ::flock(named.Get(), LOCK_SH);
  if (!WriteWhole(named.Get(), image_, size_)) {
    const int Error = errno;
    ::unlinkat(dir_, Name.c_str(), 0);
    errno = Error;
    return TPublish::Failed;
  }
  lock_ = named.Release();
  name_ = Name;
  return TPublish::Published;
}

TStubLibraryFile::TAdopt TStubLibraryFile::Adopt(const std::string& Name) {
  // Looked at before it is opened for reading: opening a FIFO waits for a
  // writer, and opening a device may do anything. Only a regular file of
  // this user's can be the run's own.
  TFileDescriptor entry(::openat(dir_, Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (entry.Get() < 0) return errno == ENOENT ? TAdopt::Gone : TAdopt::Foreign;
  struct stat seen {};
  if (::fstat(entry.Get(), &seen) != 0 || !S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid()) return TAdopt::Foreign;
  TFileDescriptor shared(::openat(dir_, Name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  if (shared.Get() < 0 || ::fstat(shared.Get(), &opened) != 0) return errno == ENOENT ? TAdopt::Gone : TAdopt::Foreign;
  if (!SameFile(seen, opened)) return TAdopt::Gone;  // replaced in between: look again
  // Locked first, then checked: the last instance removes the file only
  // while it can take the lock alone, so a file still under the name once
  // the lock is held stays until this run removes it.
  if (!LockShared(shared.Get())) return TAdopt::Foreign;
  if (!NamesOpenFile(dir_, Name, shared.Get())) return TAdopt::Gone;
  if (!HoldsImage(shared.Get())) return TAdopt::Foreign;
  lock_ = shared.Release();
  name_ = Name;
  return TAdopt::Adopted;
}

void TStubLibraryFile::Create(const std::string& FileName) {
  if (Owned()) return;
  std::error_code error;
  const std::string Folder = std::filesystem::current_path(error).string();
  if (dir_ < 0) {
    dir_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) throw EFCreateError(FileName, Folder, errno);
  }
  // Something of that name may be there already: ours to use only if it is
  // the very image (another instance's, or left by an earlier run that did
  // not end cleanly). It may go again meanwhile (the last instance using it
  // left): then the name is free to take once more.
  for (int attempt = 0; attempt < 16; ++attempt) {
    switch (Publish(FileName)) {
      case TPublish::Published:
        return;
      case TPublish::Failed:
        throw EFCreateError(FileName, Folder, errno);
      case TPublish::Exists:
        break;
    }
    switch (Adopt(FileName)) {
      case TAdopt::Adopted:
        return;
      case TAdopt::Foreign:
        throw EFCreateError(FileName, Folder, EEXIST);
      case TAdopt::Gone:
        break;
    }
  }
  throw EFCreateError(FileName, Folder, EEXIST);
}

void TStubLibraryFile::Remove() {
  if (name_.empty()) return;
  // Alone with the file only when no other instance holds its lock; and
  // only the file this run holds, still holding the image, is removed.
  const bool Alone = lock_ >= 0 && ::flock(lock_, LOCK_EX | LOCK_NB) == 0;
  if (Alone && NamesOpenFile(dir_, name_, lock_) && HoldsImage(lock_)) ::unlinkat(dir_, name_.c_str(), 0);
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
  name_.clear();
}

void TStubLibraryFile::Close() {
  Remove();
  if (dir_ >= 0) ::close(dir_);
  dir_ = -1;
}

TStubLibraryFile::~TStubLibraryFile() {
  if (lock_ >= 0) ::close(lock_);
  if (dir_ >= 0) ::close(dir_);
}

}  // namespace StubLibrary
