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

bool TStubLibraryFile::HoldsImage(const std::string& Path) const {
  TFileDescriptor file(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (file.Get() < 0) return false;
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != size_)
    return false;
  std::vector<std::uint8_t> bytes(size_ + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(file.Get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == size_ && std::memcmp(bytes.data(), image_, size_) == 0;
}

void TStubLibraryFile::Create(const std::string& FileName) {
  if (Owned()) return;
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  if (error) throw EFCreateError(FileName);
  const std::string path = (here / FileName).string();

  TFileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (file.Get() < 0) {
    // Something of that name is there already: ours to use only if it is
    // the very image (left by an earlier run that did not end cleanly).
    if (errno == EEXIST && HoldsImage(path)) {
      TFileDescriptor shared(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (shared.Get() >= 0 && ::flock(shared.Get(), LOCK_SH) == 0) {
        lock_ = shared.Release();
        path_ = path;
        return;
      }
    }
    throw EFCreateError(FileName);
  }
  // Locked before the image goes in: another instance that finds the file
  // complete finds it held too.
  ::flock(file.Get(), LOCK_SH);
  const ssize_t written = ::write(file.Get(), image_, size_);
  if (written != static_cast<ssize_t>(size_) || ::fsync(file.Get()) != 0) {
    ::unlink(path.c_str());
    throw EFCreateError(FileName);
  }
  lock_ = file.Release();
  path_ = path;
}

void TStubLibraryFile::Remove() {
  if (path_.empty()) return;
  // Alone with the file only when no other instance holds its lock.
  const bool Alone = lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) == 0;
  if (Alone && HoldsImage(path_)) ::unlink(path_.c_str());
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
  path_.clear();
}

TStubLibraryFile::~TStubLibraryFile() {
  if (lock_ >= 0) ::close(lock_);
}

}  // namespace StubLibrary
