#include "OutputFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <system_error>

namespace bmptool {

namespace {

EOutputError Failure(const std::string& given, int error) {
  return EOutputError("cannot write \"" + given + "\": " + std::strerror(error));
}

// The signals that end a run early by default; a named temporary must not
// outlive them.
constexpr std::array<int, 5> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Named temporaries (where the file system cannot make unnamed ones), for
// the signal handler to remove. Changed only while the ending signals are
// blocked, so the handler never sees a slot half-written.
constexpr std::size_t kNamedSlots = 16;
char* gNamed[kNamedSlots] = {};

void RemoveNamedAndDie(int number) {
  for (char* name : gNamed)
    if (name) unlink(name);
  signal(number, SIG_DFL);
  raise(number);  // delivered, with its default action, once the handler returns
}

void InstallHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signal : kEndingSignals) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;  // nohup and the like
    struct sigaction action {};
    action.sa_handler = RemoveNamedAndDie;
    sigemptyset(&action.sa_mask);
    for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    sigaction(signal, &action, nullptr);
  }
}

// Holds the ending signals back for its lifetime: what happens inside
// (files moved into place, or a name registered) happens whole.
class TSignalsHeld {
 public:
  TSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kEndingSignals) sigaddset(&set, signal);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~TSignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  TSignalsHeld(const TSignalsHeld&) = delete;
  TSignalsHeld& operator=(const TSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

void Register(const std::string& name) {
  for (char*& slot : gNamed)
    if (!slot) {
      slot = strdup(name.c_str());
      return;
    }
}

void Unregister(const std::string& name) {
  for (char*& slot : gNamed)
    if (slot && name == slot) {
      free(slot);
      slot = nullptr;
    }
}

std::string Parent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A failure of the folder rather than of the file: it cannot take a new
// name (read-only, not writable, missing).
EOutputError FolderFailure(const std::string& given, const std::string& target, int error) {
  return EOutputError("cannot write \"" + given + "\": cannot create files in \"" + Parent(target) +
                      "\": " + std::strerror(error));
}

// The descriptor that a path names directly: "-" (standard output), /dev/stdin, /dev/stdout,
// /dev/stderr, /dev/fd/N and /proc/self/fd/N (or this process's number).
// Opening such a path would give a new description of the file at offset 0,
// or none at all for a pipe; writing to the descriptor itself goes where the
// caller's stream goes.
std::optional<int> StandardStream(const std::string& path) {
  if (path == "-" || path == "/dev/stdout") return 1;
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const std::string& prefix :
       {std::string("/dev/fd/"), std::string("/proc/self/fd/"), "/proc/" + std::to_string(getpid()) + "/fd/"}) {
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = path.substr(prefix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoi(digits);
  }
  return std::nullopt;
}

std::string ReadLink(const std::string& path, const std::string& given) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0) throw Failure(given, errno);
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// A name beside path that no file has, made by creating an empty file
// there; the caller owns that file.
std::string CreateBeside(const std::string& path, const char* role, int& descriptor) {
  // Long names are cut so that the decorated one stays within NAME_MAX.
  std::string pattern = Parent(path) + "/." + Name(path).substr(0, 200) + ".bmptool-" + role + "-XXXXXX";
  const TSignalsHeld held;
  descriptor = mkostemp(pattern.data(), O_CLOEXEC);
  if (descriptor < 0) return std::string();
  Register(pattern);
  return pattern;
}

// A name beside path that no file has, given to the unnamed file open as
// descriptor; empty (errno set) when that fails.
std::string LinkBeside(int descriptor, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = Parent(path) + "/." + Name(path).substr(0, 200) + ".bmptool-new-" + std::to_string(random());
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return name;
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}

// Whether an unnamed file can be given a name later: linkat needs the
// descriptor's path under /proc.
bool CanLinkUnnamed() {
  static const bool can = access("/proc/self/fd", X_OK) == 0;
  return can;
}

// Writes everything, through short writes and interruptions; throws the
// system's error.
void WriteAll(int descriptor, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t done = write(descriptor, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
}

// Gathers the small pieces that a content is made of (rows, padding) into
// writes of a megabyte; larger pieces go straight through.
class TGatheredWrites {
 public:
  explicit TGatheredWrites(int descriptor) : descriptor_(descriptor) { buffer_.reserve(kBlock); }

  void Write(const std::uint8_t* data, std::size_t size) {
    if (buffer_.size() + size > kBlock) Flush();
    if (size >= kBlock)
      WriteAll(descriptor_, data, size);
    else
      buffer_.insert(buffer_.end(), data, data + size);
  }
  void Flush() {
    WriteAll(descriptor_, buffer_.data(), buffer_.size());
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  int descriptor_;
  std::vector<std::uint8_t> buffer_;
};

void WriteContent(int descriptor, const TContent& content) {
  TGatheredWrites out(descriptor);
  content([&out](const std::uint8_t* data, std::size_t size) { out.Write(data, size); });
  out.Flush();
}

// What makes two outputs the same file: the device and inode of the file,
// or of the folder together with the name when the file does not exist yet.
struct TIdentity {
  dev_t Device;
  ino_t Inode;
  std::string Name;
  bool operator==(const TIdentity&) const = default;
};

}  // namespace

TOutputFiles::TOutputFiles(const std::vector<std::string>& paths, TTemporaries temporaries)
    : temporaries_(temporaries) {
  InstallHandlers();
  const mode_t mask = umask(0);
  umask(mask);
  newFileMode_ = 0666 & ~mask;
  outputs_.resize(paths.size());
  try {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      outputs_[i].Given = paths[i];
      Plan(outputs_[i]);
    }
    RefuseSharedFiles();
  } catch (...) {
    Discard();
    throw;
  }
}

TOutputFiles::~TOutputFiles() { Discard(); }

void TOutputFiles::Discard() {
  for (TOutput& output : outputs_) {
    if (output.Kind != TKind::Replace) continue;
    if (output.Descriptor >= 0) close(output.Descriptor);
    output.Descriptor = -1;
    if (!output.Placed && !output.Temporary.empty()) {
      const TSignalsHeld held;
      unlink(output.Temporary.c_str());
      Unregister(output.Temporary);
    }
    output.Temporary.clear();
  }
}

void TOutputFiles::RefuseSharedFiles() const {
  std::vector<std::optional<TIdentity>> identities;
  for (const TOutput& output : outputs_) {
    std::optional<TIdentity> identity;
    struct stat st;
    if (output.Kind == TKind::Replace) {
      if (output.Existed && stat(output.Target.c_str(), &st) == 0)
        identity = TIdentity{st.st_dev, st.st_ino, ""};
      else if (!output.Existed && stat(Parent(output.Target).c_str(), &st) == 0)
        identity = TIdentity{st.st_dev, st.st_ino, Name(output.Target)};
    }
    // Outputs written through may share a file (both go to /dev/null, or
    // one after the other down a pipe); only a replaced file can lose one.
    for (std::size_t j = 0; identity && j < identities.size(); ++j)
      if (identities[j] == identity)
        throw EOutputError("\"" + outputs_[j].Given + "\" and \"" + output.Given +
                           "\" name the same file; each output needs a file of its own");
    identities.push_back(identity);
  }
}

void TOutputFiles::Plan(TOutput& output) {
  const std::string& given = output.Given;
  if (given.empty()) throw EOutputError("an output path is empty");
  std::string path = given;
  for (int links = 0;; ++links) {
    if (const std::optional<int> stream = StandardStream(path)) {
      const int flags = fcntl(*stream, F_GETFL);
      if (flags < 0) throw Failure(given, errno);
      if ((flags & O_ACCMODE) == O_RDONLY)
        throw EOutputError("cannot write \"" + given + "\": the stream is open for reading only");
      output.Kind = TKind::ThroughDescriptor;
      output.Descriptor = *stream;
      output.Target = path;
      return;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) throw Failure(given, errno);
      break;  // a new file; a missing folder shows when its temporary is made
    }
    if (S_ISLNK(st.st_mode)) {
      if (links == 40) throw Failure(given, ELOOP);
      const std::string link = ReadLink(path, given);
      path = !link.empty() && link[0] == '/' ? link : Parent(path) + "/" + link;
      continue;
    }
    if (S_ISDIR(st.st_mode)) throw Failure(given, EISDIR);
    if (S_ISSOCK(st.st_mode)) throw EOutputError("cannot write \"" + given + "\": it is a socket");
    if (!S_ISREG(st.st_mode)) {
      // A device or FIFO: opened only when written, as a FIFO's open waits
      // for a reader.
      if (access(path.c_str(), W_OK) != 0) throw Failure(given, errno);
      output.Kind = TKind::ThroughPath;
      output.Target = path;
      return;
    }
    output.Existed = true;
    output.Owner = st.st_uid;
    output.Group = st.st_gid;
    output.Mode = st.st_mode & 07777;
    break;
  }
  const std::string name = Name(path);
  if (name.empty() || name == "." || name == "..") throw Failure(given, EISDIR);
  output.Kind = TKind::Replace;
  output.Target = path;
  // An unnamed file vanishes with the process however it ends; it gets a
  // name only when everything is written.
  if (temporaries_ == TTemporaries::Unnamed && CanLinkUnnamed()) {
    output.Descriptor = open(Parent(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (output.Descriptor >= 0) return;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throw FolderFailure(given, path, errno);
  }
  output.Temporary = CreateBeside(path, "new", output.Descriptor);
  if (output.Temporary.empty()) throw FolderFailure(given, path, errno);
}

void TOutputFiles::WriteTemporary(TOutput& output, const TContent& content) {
  try {
    WriteContent(output.Descriptor, content);
  } catch (const std::system_error& e) {
    throw Failure(output.Given, e.code().value());
  }
  FinishTemporary(output);
}

// Gives a written temporary its mode and owner, and syncs it.
void TOutputFiles::FinishTemporary(TOutput& output) {
  const int fd = output.Descriptor;
  mode_t mode = newFileMode_;
  if (output.Existed) {
    mode = output.Mode;
    struct stat now;
    if (fstat(fd, &now) != 0) throw Failure(output.Given, errno);
    const bool ownerKept = now.st_uid == output.Owner || fchown(fd, output.Owner, static_cast<gid_t>(-1)) == 0;
    const bool groupKept = now.st_gid == output.Group || fchown(fd, static_cast<uid_t>(-1), output.Group) == 0;
    // The special bits would grant the new owner's or group's rights.
    if (!ownerKept) mode &= ~static_cast<mode_t>(S_ISUID);
    if (!groupKept) mode &= ~static_cast<mode_t>(S_ISGID);
  }
  if (fchmod(fd, mode) != 0 || fsync(fd) != 0) throw Failure(output.Given, errno);
  if (output.Temporary.empty()) return;  // unnamed: its descriptor is what names it at placing
  output.Descriptor = -1;
  if (close(fd) != 0) throw Failure(output.Given, errno);
}

void TOutputFiles::WriteThrough(TOutput& output, const TContent& content) {
  int fd = output.Descriptor;
  if (output.Kind == TKind::ThroughPath) {
    fd = open(output.Target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw Failure(output.Given, errno);
  }
  int error = 0;
  try {
    WriteContent(fd, content);
  } catch (const std::system_error& e) {
    error = e.code().value();
  } catch (...) {
    if (output.Kind == TKind::ThroughPath) close(fd);
    throw;
  }
  if (output.Kind == TKind::ThroughPath && close(fd) != 0 && error == 0) error = errno;
  if (error != 0) throw Failure(output.Given, error);
}

void TOutputFiles::Place(TOutput& output) {
  const char* target = output.Target.c_str();
  if (output.Temporary.empty()) {
    // A new file takes its name straight from the unnamed one: no moment
    // with a name of its own. Elsewhere (or when someone made the file in
    // the meantime) it is named beside the target and renamed as before.
    const std::string self = "/proc/self/fd/" + std::to_string(output.Descriptor);
    if (!output.Existed && linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target, AT_SYMLINK_FOLLOW) == 0) {
      close(output.Descriptor);
      output.Descriptor = -1;
      output.Placed = true;
      return;
    }
    if (!output.Existed && errno != EEXIST) throw FolderFailure(output.Given, output.Target, errno);
    output.Temporary = LinkBeside(output.Descriptor, output.Target);
    if (output.Temporary.empty()) throw FolderFailure(output.Given, output.Target, errno);
    close(output.Descriptor);
    output.Descriptor = -1;
  }
  bool movedAside = false;
  if (output.Existed) {
    // A second name keeps the old content reachable until every output is
    // in place; a hard link leaves no moment without a file at the target.
    std::random_device random;
    for (int attempt = 0; attempt < 16 && output.Backup.empty(); ++attempt) {
      std::string name = Parent(output.Target) + "/." + Name(output.Target).substr(0, 200) + ".bmptool-old-" +
                         std::to_string(random());
      if (link(target, name.c_str()) == 0)
        output.Backup = name;
      else if (errno != EEXIST)
        break;
    }
    if (output.Backup.empty()) {
      // No hard links here: move the old file aside, onto a fresh name.
      int fd = -1;
      std::string name = CreateBeside(output.Target, "old", fd);
      if (name.empty()) throw FolderFailure(output.Given, output.Target, errno);
      Unregister(name);  // it is about to hold the old content
      close(fd);
      if (rename(target, name.c_str()) != 0) {
        const int error = errno;
        unlink(name.c_str());
        throw Failure(output.Given, error);
      }
      output.Backup = name;
      movedAside = true;
    }
  }
  if (rename(output.Temporary.c_str(), target) != 0) {
    const int error = errno;
    if (!output.Backup.empty()) {
      if (movedAside)
        rename(output.Backup.c_str(), target);
      else
        unlink(output.Backup.c_str());
      output.Backup.clear();
    }
    throw FolderFailure(output.Given, output.Target, error);
  }
  Unregister(output.Temporary);
  output.Placed = true;
}

// Puts back what the outputs placed so far replaced; says where an old
// content stays when it cannot be put back.
std::string TOutputFiles::RollBack() {
  std::string notes;
  for (auto output = outputs_.rbegin(); output != outputs_.rend(); ++output) {
    if (!output->Placed) continue;
    const bool restored = output->Backup.empty() ? unlink(output->Target.c_str()) == 0
                                                 : rename(output->Backup.c_str(), output->Target.c_str()) == 0;
    if (!restored && !output->Backup.empty())
      notes += "; the old \"" + output->Given + "\" is kept as \"" + output->Backup + "\"";
    output->Placed = false;
    output->Backup.clear();
  }
  return notes;
}

void TOutputFiles::Commit(const std::vector<TContent>& contents) {
  if (committed_ || contents.size() != outputs_.size())
    throw std::logic_error("TOutputFiles::Commit needs one content per output, once");
  committed_ = true;
  try {
    for (std::size_t i = 0; i < outputs_.size(); ++i)
      if (outputs_[i].Kind == TKind::Replace) WriteTemporary(outputs_[i], contents[i]);
    for (std::size_t i = 0; i < outputs_.size(); ++i)
      if (outputs_[i].Kind != TKind::Replace) WriteThrough(outputs_[i], contents[i]);
    PlaceAll();
  } catch (...) {
    Discard();
    throw;
  }
}

bool TOutputFiles::AllReplaced() const {
  for (const TOutput& output : outputs_)
    if (output.Kind != TKind::Replace) return false;
  return true;
}

void TOutputFiles::CommitTogether(const TJointContent& content) {
  if (committed_ || !AllReplaced()) throw std::logic_error("TOutputFiles::CommitTogether needs files to replace, once");
  committed_ = true;
  try {
    std::vector<TGatheredWrites> writes;
    for (const TOutput& output : outputs_) writes.emplace_back(output.Descriptor);
    auto named = [this](std::size_t i, auto&& step) {
      try {
        step();
      } catch (const std::system_error& e) {
        throw Failure(outputs_[i].Given, e.code().value());
      }
    };
    std::vector<TByteSink> sinks;
    for (std::size_t i = 0; i < outputs_.size(); ++i)
      sinks.push_back([&writes, &named, i](const std::uint8_t* data, std::size_t size) {
        named(i, [&] { writes[i].Write(data, size); });
      });
    content(sinks);
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
      named(i, [&] { writes[i].Flush(); });
      FinishTemporary(outputs_[i]);
    }
    PlaceAll();
  } catch (...) {
    Discard();
    throw;
  }
}

void TOutputFiles::PlaceAll() {
  // Placing is a handful of renames; an interruption in the middle would
  // leave some outputs new and some old, or second names behind.
  const TSignalsHeld held;
  for (TOutput& output : outputs_) {
    if (output.Kind != TKind::Replace) continue;
    try {
      Place(output);
    } catch (const EOutputError& e) {
      throw EOutputError(e.what() + RollBack());
    }
  }
  for (TOutput& output : outputs_)
    if (!output.Backup.empty()) unlink(output.Backup.c_str());
}

}  // namespace bmptool
