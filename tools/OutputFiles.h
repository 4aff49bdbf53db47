// OutputFiles.h - a command's output files, put in place all together or
// not at all, so that no failure loses or changes a file that was there.
//
// Planned before any work (the constructor):
//   - each path is followed through symbolic links to the file it names, so
//     that a link keeps pointing where it did and its target is updated;
//   - a regular file, or a name that does not exist yet, is replaced: its new
//     content goes into a temporary file in its folder, created right away,
//     so that a missing or unwritable folder is reported before the work.
//     The temporary has no name (O_TMPFILE) until it is put in place, so
//     that a run ended by any signal, SIGKILL included, leaves nothing
//     behind; where the file system cannot make unnamed files it is a
//     hidden file beside the target, removed on SIGINT, SIGTERM, SIGHUP,
//     SIGQUIT and SIGPIPE (the handler then ends the run as the signal
//     would have);
//   - a device, a FIFO or an open standard stream (/dev/stdout, /dev/fd/N,
//     /proc/self/fd/N) is written through, never replaced;
//   - a directory or a socket is refused, and so are two outputs that would
//     replace the same file (by any spelling, link or hard link).
//
// Commit writes every temporary completely and syncs it, then the outputs
// written through (CommitTogether writes the temporaries side by side, and
// there are no others), and only then renames the temporaries over their files,
// one by one. If a rename fails, every file already replaced gets its old
// content back (a file that did not exist is removed again) before the error
// is thrown. A replaced file keeps its permission bits, and its owner and
// group where the system permits (else the set-user-ID and set-group-ID bits
// are dropped); a new file gets the mode that the umask leaves of 0666.
//
// Putting in place holds those signals back: the outputs change together.
//
// Errors name the path as the user gave it and the system's reason, and the
// folder when it was the folder that refused. The destructor removes
// temporaries that were not put in place.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bmptool {

class EOutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using TByteSink = std::function<void(const std::uint8_t* data, std::size_t size)>;
// Produces one output's bytes, in order, into the sink.
using TContent = std::function<void(const TByteSink& write)>;
// Produces the bytes of every output at once, each in order into its sink
// (one per path, in the constructor's order).
using TJointContent = std::function<void(const std::vector<TByteSink>& writes)>;

// Named: hidden files beside the targets even where unnamed ones could be
// made (what other file systems get; for the tests of that road).
enum class TTemporaries { Unnamed, Named };

class TOutputFiles {
 public:
  explicit TOutputFiles(const std::vector<std::string>& paths, TTemporaries temporaries = TTemporaries::Unnamed);
  ~TOutputFiles();
  TOutputFiles(const TOutputFiles&) = delete;
  TOutputFiles& operator=(const TOutputFiles&) = delete;

  // One content for each path, in the constructor's order. Once only.
  void Commit(const std::vector<TContent>& contents);

  // Whether every output is a file to replace, none written through: only
  // then can they be written side by side (two outputs written through may
  // go down one pipe, one after the other).
  bool AllReplaced() const;
  // Commit with the outputs written side by side; needs AllReplaced.
  void CommitTogether(const TJointContent& content);

 private:
  enum class TKind { Replace, ThroughPath, ThroughDescriptor };
  struct TOutput {
    std::string Given;   // as the user wrote it
    std::string Target;  // the file it names, links followed
    TKind Kind = TKind::Replace;
    int Descriptor = -1;    // the temporary's, or the standard stream's
    std::string Temporary;  // its name; empty while it has none
    bool Existed = false;
    uid_t Owner = 0;
    gid_t Group = 0;
    mode_t Mode = 0;
    std::string Backup;  // the old content's second name while the new one goes in
    bool Placed = false;
  };

  void Plan(TOutput& output);
  void RefuseSharedFiles() const;
  void Discard();
  void WriteTemporary(TOutput& output, const TContent& content);
  void FinishTemporary(TOutput& output);
  void WriteThrough(TOutput& output, const TContent& content);
  void Place(TOutput& output);
  void PlaceAll();
  std::string RollBack();

  std::vector<TOutput> outputs_;
  TTemporaries temporaries_;
  mode_t newFileMode_ = 0644;
  bool committed_ = false;
};

}  // namespace bmptool
