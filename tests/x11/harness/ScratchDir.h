#pragma once

#include "ScratchFolder.h"

namespace x11test {

// The harness's scratch folder is the tests' one (tests/common); this name
// and its lower-case accessors remain for the measuring programs that still
// spell them so.
class ScratchDir : public TScratchFolder {
 public:
  using TScratchFolder::TScratchFolder;
  const std::filesystem::path& path() const { return Path(); }
};

}  // namespace x11test
