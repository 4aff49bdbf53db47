#include "app/StubLibraryFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace StubLibrary {

EFCreateError::EFCreateError(const std::string& FileName)
    : std::runtime_error("Impossible de créer le fichier " + FileName) {}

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
  // Closes now and tells whether the close succeeded.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace

bool TStubLibraryFile::HoldsImage(int Fd) const {
  struct stat info {};
  if (::fstat(Fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != size_)
    return false;
  std::vector<std::uint8_t> bytes(size_ + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(Fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == size_ && std::memcmp(bytes.data(), image_, size_) == 0;
}

namespace {

// Whether Path names the file open on Fd (not a file put in its place since).
bool NamesOpenFile(const std::string& Path, int Fd) {
  struct stat named {};
  struct stat open {};
  return ::lstat(Path.c_str(), &named) == 0 && ::fstat(Fd, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

bool WriteWhole(int Fd, const std::uint8_t* Bytes, std::size_t Size) {
  const ssize_t written = ::write(Fd, Bytes, Size);
  return written == static_cast<ssize_t>(Size) && ::fsync(Fd) == 0;
}

}  // namespace

TStubLibraryFile::TPublish TStubLibraryFile::Publish(const std::string& Dir, const std::string& Path) {
  // Written and locked before it has a name, then given the name in one
  // step: another instance never finds the file partly written, and one
  // that finds it complete finds it held too.
  TFileDescriptor file(::open(Dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644));
  if (file.Get() >= 0) {
    if (!WriteWhole(file.Get(), image_, size_)) return TPublish::Failed;
    ::flock(file.Get(), LOCK_SH);
    const std::string self = "/proc/self/fd/" + std::to_string(file.Get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, Path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      lock_ = file.Release();
      path_ = Path;
      return TPublish::Published;
    }
    if (errno == EEXIST) return TPublish::Exists;
    // No links on this file system, or no /proc: the plain way below.
  }
  TFileDescriptor named(::open(Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (named.Get() < 0) return errno == EEXIST ? TPublish::Exists : TPublish::Failed;
  ::flock(named.Get(), LOCK_SH);
  if (!WriteWhole(named.Get(), image_, size_)) {
    ::unlink(Path.c_str());
    return TPublish::Failed;
  }
  lock_ = named.Release();
  path_ = Path;
  return TPublish::Published;
}

TStubLibraryFile::TAdopt TStubLibraryFile::Adopt(const std::string& Path) {
  TFileDescriptor shared(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (shared.Get() < 0) return errno == ENOENT ? TAdopt::Gone : TAdopt::Foreign;
  // Locked first, then checked: the last instance removes the file only
  // while it can take the lock alone, so a file still named Path once the
  // lock is held stays until this run removes it.
  if (::flock(shared.Get(), LOCK_SH) != 0) return TAdopt::Foreign;
  if (!NamesOpenFile(Path, shared.Get())) return TAdopt::Gone;
  if (!HoldsImage(shared.Get())) return TAdopt::Foreign;
  lock_ = shared.Release();
  path_ = Path;
  return TAdopt::Adopted;
}

void TStubLibraryFile::Create(const std::string& FileName) {
  if (Owned()) return;
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  if (error) throw EFCreateError(FileName);
  const std::string path = (here / FileName).string();
  // Something of that name may be there already: ours to use only if it is
  // the very image (another instance's, or left by an earlier run that did
  // not end cleanly). It may go again meanwhile (the last instance using it
  // left): then the name is free to take once more.
  for (int attempt = 0; attempt < 16; ++attempt) {
    switch (Publish(here.string(), path)) {
      case TPublish::Published:
        return;
      case TPublish::Failed:
        throw EFCreateError(FileName);
      case TPublish::Exists:
        break;
    }
    switch (Adopt(path)) {
      case TAdopt::Adopted:
        return;
      case TAdopt::Foreign:
        throw EFCreateError(FileName);
      case TAdopt::Gone:
        break;
    }
  }
  throw EFCreateError(FileName);
}

void TStubLibraryFile::Remove() {
  if (path_.empty()) return;
  // Alone with the file only when no other instance holds its lock; and
  // only the file this run holds, still holding the image, is removed.
  const bool Alone = lock_ >= 0 && ::flock(lock_, LOCK_EX | LOCK_NB) == 0;
  if (Alone && NamesOpenFile(path_, lock_) && HoldsImage(lock_)) ::unlink(path_.c_str());
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
  path_.clear();
}

TStubLibraryFile::~TStubLibraryFile() {
  if (lock_ >= 0) ::close(lock_);
}

}  // namespace StubLibrary
