// A BMP row reader over a file held in memory, for tests: it reads the bytes
// in order, and, when asked to, at any offset too (as a regular file can be).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/BmpFile.h"

namespace testing_bitmaps {

struct TMemoryBmpReader {
  // size: what the reader is told of the file's length (none: a pipe's).
  TMemoryBmpReader(const std::vector<std::uint8_t>& bytes, bool positions, std::optional<std::uint64_t> size,
                   const Graphics::TBmpReadOptions& options = {}, const std::string& name = "")
      : Bytes(bytes),
        Reader(
            [this](std::uint8_t* dst, std::size_t count) {
              const std::size_t n = std::min(count, Bytes.size() - At);
              std::memcpy(dst, Bytes.data() + At, n);
              At += n;
              return n;
            },
            size,
            positions ? Graphics::TBmpByteReaderAt([this](std::uint8_t* dst, std::size_t count, std::uint64_t offset) {
              if (offset >= Bytes.size()) return std::size_t{0};
              const std::size_t n = std::min<std::size_t>(count, Bytes.size() - offset);
              std::memcpy(dst, Bytes.data() + offset, n);
              return n;
            })
                      : Graphics::TBmpByteReaderAt(),
            name, options) {}

  const std::vector<std::uint8_t>& Bytes;
  std::size_t At = 0;
  Graphics::TBmpRowReader Reader;
};

}  // namespace testing_bitmaps
