/*
 * Turns PNG data into a bitmap and back, taking bytes from a caller's source and giving them to a
 * caller's sink. LoadPngStream and WritePng own everything that needs a destructor and turn
 * failures into exceptions, while Decode and Encode drive libpng and return false when it fails. A
 * TPngState links them with the callbacks: it carries the source or sink inwards, and a caught
 * exception or libpng's message outwards. When reading, the transformations are chosen from the
 * header, then fixed by png_read_update_info, and only after that are rows read.
 */
#include "PngFile.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

namespace bmptool {

namespace {

using Graphics::TBitmap;

// What the callbacks that libpng calls share with the code around it. An
// error inside libpng (or a callback's exception, kept here) ends in a
// longjmp back to the function that set the jump; nothing with a
// destructor lives in that function.
struct TPngState {
  const Graphics::TBmpByteSource* Read = nullptr;
  const TByteSink* Write = nullptr;
  std::exception_ptr Error;
  char Message[256] = {};
};

TPngState& State(png_structp Png) { return *static_cast<TPngState*>(png_get_error_ptr(Png)); }

// Must not return, as libpng cannot go on after an error. The jump needs the setjmp in Decode or
// Encode to have run, so libpng calls that can fail belong after it. The message is copied first
// because it may lie in a stack frame that the jump abandons.
[[noreturn]] void OnError(png_structp Png, png_const_charp Message) {
  std::snprintf(State(Png).Message, sizeof State(Png).Message, "%s", Message);
  png_longjmp(Png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadData(png_structp Png, png_bytep Data, png_size_t Length) {
  TPngState& state = State(Png);
  std::size_t got = 0;
  try {
    // The source may give fewer bytes than asked, say 5 and then 3 of 8; only 0 means the end.
    while (got < Length) {
      const std::size_t n = (*state.Read)(Data + got, Length - got);
      if (n == 0) break;
      got += n;
    }
  } catch (...) {
    state.Error = std::current_exception();
  }
  // Raised after the handler has ended, because a longjmp out of a catch block would leave the
  // exception half handled.
  if (state.Error) png_error(Png, "read failed");
  if (got < Length) png_error(Png, "the file ends early");
}

// libpng's structures of one read or one write, made together and freed
// together however the work ends.
class TPngStructs {
 public:
  enum class TUse { Read, Write };
  TPngStructs(TUse use, TPngState& state) : use_(use) {
    png_ = use == TUse::Read ? png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning)
                             : png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
    if (!png_) throw std::bad_alloc();
    info_ = png_create_info_struct(png_);
    if (!info_) {
      // The destructor does not run when the constructor throws, so png_ has to be freed here.
      Free();
      throw std::bad_alloc();
    }
  }
  ~TPngStructs() { Free(); }
  TPngStructs(const TPngStructs&) = delete;
  TPngStructs& operator=(const TPngStructs&) = delete;

  png_structp Png() const { return png_; }
  png_infop Info() const { return info_; }

 private:
  void Free() {
    if (use_ == TUse::Read)
      png_destroy_read_struct(&png_, &info_, nullptr);
    else
      png_destroy_write_struct(&png_, &info_);
  }

  TUse use_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

void WriteData(png_structp Png, png_bytep Data, png_size_t Length) {
  TPngState& state = State(Png);
  try {
    (*state.Write)(Data, Length);
  } catch (...) {
    state.Error = std::current_exception();
  }
  if (state.Error) png_error(Png, "write failed");
}

// Passed to libpng instead of null, which would select its default flush, and that treats the
// state pointer as a FILE.
void Flush(png_structp) {}

// What the decoding needs beyond libpng's structures, owned by the caller.
struct TPngWork {
  const Graphics::TBmpReadOptions* Options;
  std::optional<std::uint64_t> Size;
  TBitmap Loaded;
  Graphics::TBmpInfo Info;
  std::vector<std::uint8_t> Staged;
  std::vector<png_bytep> Rows;
  std::string Refusal;  // set when the header is refused
  bool OverLimit = false;
};

// Grows Loaded to hold row Y (a picture read straight through).
std::uint8_t* GrowTo(TBitmap& Loaded, int Y, int Rows) {
  // Roughly doubles the height, capped at Rows: for 1000 rows it goes 64, 129, 259, 519, 1000.
  // Rows already read must survive SetSize, and a row pointer from an earlier call must not be
  // used after it. The sum is made in 64 bits because 2 * Y can exceed an int.
  if (Y >= Loaded.Height())
    Loaded.SetSize(Loaded.Width(), static_cast<int>(std::min<std::int64_t>(2 * std::int64_t{Y} + 1, Rows)));
  return Loaded.Scanline(Y);
}

// Returns false after an error inside libpng (the state holds it).
bool Decode(png_structp Png, png_infop Info, TPngWork& Work) {
  // An error in any libpng call below comes back here with a nonzero value.
  if (setjmp(png_jmpbuf(Png))) return false;
  // Lifts libpng's own default limits so that MaxPixels decides, yet keeps both sides within an
  // int for the casts below.
  png_set_user_limits(Png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_read_info(Png, Info);
  const png_uint_32 width = png_get_image_width(Png, Info), height = png_get_image_height(Png, Info);
  const int depth = png_get_bit_depth(Png, Info), type = png_get_color_type(Png, Info);
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // Multiplied in 64 bits: 100000 x 50000 is 5000000000, too much for 32. A refusal returns true,
  // since false means that libpng failed.
  if (pixels > Work.Options->MaxPixels) {
    Work.OverLimit = true;
    Work.Refusal = "a picture of " + std::to_string(width) + " x " + std::to_string(height) + " = " +
                   std::to_string(pixels) + " pixels is larger than the limit of " +
                   std::to_string(Work.Options->MaxPixels) + " pixels";
    return true;
  }
  // Taken from the file's header before the expansion, which turns a tRNS chunk into a fourth
  // channel.
  const bool alpha = (type & PNG_COLOR_MASK_ALPHA) || png_get_valid(Png, Info, PNG_INFO_tRNS);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(Png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(Png);
  if (png_get_valid(Png, Info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(Png);
  if (depth == 16) png_set_scale_16(Png);
  if (!(type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(Png);
  png_set_bgr(Png);
  // Has to come before png_read_update_info; gives 7 for an interlaced picture and 1 otherwise.
  const int passes = png_set_interlace_handling(Png);
  png_read_update_info(Png, Info);

  const Graphics::TPixelFormat expanded = alpha ? Graphics::pf32bit : Graphics::pf24bit;
  const Graphics::TPixelFormat wanted = Work.Options->Format.value_or(expanded);
  Work.Info.Width = static_cast<int>(width);
  Work.Info.Height = static_cast<int>(height);
  Work.Info.Format = expanded;
  Work.Info.HasAlpha = alpha;
  Work.Info.BitsPerPixel = depth * png_get_channels(Png, Info);
  // The row buffers below hold 3 or 4 bytes a pixel, so a longer row would be written past their
  // end.
  if (png_get_rowbytes(Png, Info) != width * static_cast<std::size_t>(alpha ? 4 : 3)) {
    Work.Refusal = "unexpected row layout after expansion";
    return true;
  }
  const int rows = static_cast<int>(height);
  if (passes > 1) {
    // Interlaced: every pass touches every row, so the picture is made
    // whole first, in the expansion's format. A file of known size must
    // be able to hold it (deflate packs at most about 1032 bytes in one).
    const std::uint64_t raw = (std::uint64_t{width} * depth * png_get_channels(Png, Info) + 15) / 8 * height;
    if (Work.Size && raw > 1100 * *Work.Size) {
      Work.Refusal = "a file of " + std::to_string(*Work.Size) + " bytes cannot hold " + std::to_string(width) + " x " +
                     std::to_string(height) + " pixels";
      return true;
    }
    Work.Loaded.SetPixelFormat(expanded);
    Work.Loaded.SetSize(static_cast<int>(width), rows);
    Work.Rows.resize(height);
    // These pointers hold only while Loaded keeps its size and format, hence the conversion after
    // png_read_image.
    for (int y = 0; y < rows; ++y) Work.Rows[static_cast<std::size_t>(y)] = Work.Loaded.Scanline(y);
    png_read_image(Png, Work.Rows.data());
    Work.Loaded.SetPixelFormat(wanted);
    return true;
  }
  Work.Loaded.SetPixelFormat(wanted);
  // Starts with 64 rows at most; GrowTo adds more as rows arrive.
  Work.Loaded.SetSize(static_cast<int>(width), std::min(rows, 64));
  if (wanted != expanded) Work.Staged.resize(std::size_t{width} * (alpha ? 4 : 3));
  for (int y = 0; y < rows; ++y) {
    std::uint8_t* row = GrowTo(Work.Loaded, y, rows);
    if (wanted == expanded) {
      png_read_row(Png, row, nullptr);
    } else {
      png_read_row(Png, Work.Staged.data(), nullptr);
      Graphics::ConvertPixels(row, wanted, Work.Staged.data(), expanded, static_cast<int>(width));
    }
  }
  return true;
}

bool Encode(png_structp Png, png_infop Info, const TBitmap& Bitmap, bool WithAlpha, std::vector<std::uint8_t>& Row) {
  if (setjmp(png_jmpbuf(Png))) return false;
  // Whatever is not pf24bit is taken to have four bytes a pixel. A 24-bit picture is written as
  // RGB even when WithAlpha is set.
  const bool four = Bitmap.PixelFormat() != Graphics::pf24bit;
  png_set_IHDR(Png, Info, static_cast<png_uint_32>(Bitmap.Width()), static_cast<png_uint_32>(Bitmap.Height()), 8,
               WithAlpha && four ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_bgr(Png);
  png_write_info(Png, Info);
  for (int y = 0; y < Bitmap.Height(); ++y) {
    const std::uint8_t* row = Bitmap.Scanline(y);
    if (four && !WithAlpha) {  // the fourth byte is no alpha: left out
      // Packs four-byte pixels into three: pixel 2 moves from bytes 8-10 to bytes 6-8.
      for (int x = 0; x < Bitmap.Width(); ++x) std::memcpy(&Row[3 * static_cast<std::size_t>(x)], row + 4 * x, 3);
      row = Row.data();
    }
    png_write_row(Png, row);
  }
  png_write_end(Png, Info);
  return true;
}

}  // namespace

bool IsPngSignature(const std::uint8_t* Bytes, std::size_t Size) {
  // The size is tested first, so a shorter input is simply no PNG and is not read past its end.
  return Size >= kPngSignatureSize && png_sig_cmp(Bytes, 0, kPngSignatureSize) == 0;
}

Graphics::TBmpInfo LoadPngStream(TBitmap& Bitmap, const Graphics::TBmpByteSource& Read,
                                 std::optional<std::uint64_t> Size, const std::string& Name,
                                 const Graphics::TBmpReadOptions& Options) {
  TPngState state;
  state.Read = &Read;
  const TPngStructs structs(TPngStructs::TUse::Read, state);
  png_set_read_fn(structs.Png(), &state, ReadData);
  TPngWork work;
  work.Options = &Options;
  work.Size = Size;
  if (!Decode(structs.Png(), structs.Info(), work)) {
    // The source's own exception goes on unchanged, ahead of the message that ReadData gave
    // libpng.
    if (state.Error) std::rethrow_exception(state.Error);
    throw Graphics::EBmpError(Name + ": invalid PNG file: " + state.Message);
  }
  // Tested first because Refusal is set in this case too, and callers tell the limit error apart
  // by its type.
  if (work.OverLimit) throw Graphics::EBmpLimitError(Name + ": " + work.Refusal);
  if (!work.Refusal.empty()) throw Graphics::EBmpError(Name + ": invalid PNG file: " + work.Refusal);
  // Bitmap is touched only here, so a failed load leaves it as it was.
  Bitmap.TakeFrom(work.Loaded);
  return work.Info;
}

void WritePng(const TBitmap& Bitmap, bool WithAlpha, const TByteSink& Write) {
  TPngState state;
  state.Write = &Write;
  const TPngStructs structs(TPngStructs::TUse::Write, state);
  png_set_write_fn(structs.Png(), &state, WriteData, Flush);
  // Room for one packed RGB row. It lives here rather than in Encode, where a longjmp could skip
  // its destructor.
  std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(Bitmap.Width()));
  if (!Encode(structs.Png(), structs.Info(), Bitmap, WithAlpha, row)) {
    if (state.Error) std::rethrow_exception(state.Error);
    throw std::runtime_error(std::string("cannot encode the PNG: ") + state.Message);
  }
}

}  // namespace bmptool
