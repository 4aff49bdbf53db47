/*
 * Copies pixels between the toolkit's bitmaps and Qt images, row by row. A bitmap pixel is the
 * bytes blue, green, red and, at 32 bits, alpha, while Qt's is one packed QRgb, so the channels
 * are picked out by position. The opaque conversions ignore alpha or set it to 255; the two that
 * carry alpha throw EInvalidOperation unless a pixel has four bytes.
 */
#include "BitmapImage.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "platform/Classes.h"
#include "toolkit/PixelLoops.h"

namespace Platform {

using Graphics::TBitmap;

// Step follows the bitmap's format, so a fourth byte is skipped over unread. An empty bitmap gives
// a null image.
QImage OpaqueImage(const TBitmap& Bitmap) {
  if (Bitmap.Empty()) return {};
  QImage Image(Bitmap.Width(), Bitmap.Height(), QImage::Format_RGB32);
  const int Step = Graphics::BytesPerPixel(Bitmap.PixelFormat());
  for (int Y = 0; Y < Bitmap.Height(); ++Y) {
    const std::uint8_t* Source = Bitmap.Scanline(Y);
    auto* Target = reinterpret_cast<QRgb*>(Image.scanLine(Y));
    for (int X = 0; X < Bitmap.Width(); ++X, Source += Step) Target[X] = qRgb(Source[2], Source[1], Source[0]);
  }
  return Image;
}

void OpaqueBitmap(const QImage& Image, TBitmap& Bitmap) {
  // Whatever format Image has, its rows can be read as QRgb after this.
  const QImage Opaque = Image.convertToFormat(QImage::Format_RGB32);
  Bitmap.SetPixelFormat(Graphics::pf32bit);
  Bitmap.SetSize(Opaque.width(), Opaque.height());
  for (int Y = 0; Y < Opaque.height(); ++Y) {
    const auto* Source = reinterpret_cast<const QRgb*>(Opaque.constScanLine(Y));
    std::uint8_t* Target = Bitmap.Scanline(Y);
    for (int X = 0; X < Opaque.width(); ++X, Target += 4) {
      Target[0] = static_cast<std::uint8_t>(qBlue(Source[X]));
      Target[1] = static_cast<std::uint8_t>(qGreen(Source[X]));
      Target[2] = static_cast<std::uint8_t>(qRed(Source[X]));
      Target[3] = 255;
    }
  }
}

QImage StraightAlphaImage(const TBitmap& Bitmap) {
  // With three bytes a pixel, Source[3] would be the next pixel's blue.
  if (Graphics::BytesPerPixel(Bitmap.PixelFormat()) != 4)
    throw EInvalidOperation("an image with alpha needs a bitmap of 32 bits a pixel");
  QImage Image(Bitmap.Width(), Bitmap.Height(), QImage::Format_ARGB32);
  for (int Y = 0; Y < Bitmap.Height(); ++Y) {
    const std::uint8_t* Source = Bitmap.Scanline(Y);
    auto* Target = reinterpret_cast<QRgb*>(Image.scanLine(Y));
    for (int X = 0; X < Bitmap.Width(); ++X, Source += 4) Target[X] = qRgba(Source[2], Source[1], Source[0], Source[3]);
  }
  return Image;
}

// The bitmap's colours must already be premultiplied: they are only scaled by ConstantAlpha,
// together with their alpha. The result has the size asked for, not the bitmap's: a 260-pixel row
// in a width of 300 leaves 40 transparent columns, and a larger bitmap is cropped.
QImage PremultipliedImage(const TBitmap& Bitmap, int Width, int Height, std::uint8_t ConstantAlpha) {
  if (Graphics::BytesPerPixel(Bitmap.PixelFormat()) != 4)
    throw EInvalidOperation("A layered window needs a bitmap of 32 bits a pixel");
  QImage Image(std::max(Width, 0), std::max(Height, 0), QImage::Format_ARGB32_Premultiplied);
  // QImage does not initialise its pixels, and the loop below may not reach them all.
  Image.fill(Qt::transparent);
  std::array<std::uint8_t, 256> Scaled;
  for (int Byte = 0; Byte < 256; ++Byte)
    Scaled[static_cast<std::size_t>(Byte)] = PixelLoops::ScaleByAlpha(Byte, ConstantAlpha);
  const int Rows = std::min(Image.height(), Bitmap.Height());
  const int Columns = std::min(Image.width(), Bitmap.Width());
  for (int Y = 0; Y < Rows; ++Y) {
    const std::uint8_t* Source = Bitmap.Scanline(Y);
    auto* Target = reinterpret_cast<QRgb*>(Image.scanLine(Y));
    for (int X = 0; X < Columns; ++X, Source += 4)
      Target[X] = qRgba(Scaled[Source[2]], Scaled[Source[1]], Scaled[Source[0]], Scaled[Source[3]]);
  }
  return Image;
}

}  // namespace Platform
