// The stub library's image, built in stub/, as the program writes it.
#include <cstddef>
#include <cstdint>

#include "app/Unit1.h"

namespace Unit1 {

const std::uint8_t StubLibraryImage[] = {
#include "stub/StubLibraryImage.inc"
};
// A constant expression: ready before any other file's statics use it.
const std::size_t StubLibraryImageSize = sizeof StubLibraryImage;

}  // namespace Unit1
