/*
 * Draws an error box with the test's own toolkit, grabs it as an image and reads single pixels
 * from such images as expected values.
 */
#include "ExpectedLooks.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>

namespace DeployTest {

TErrorBoxLook ErrorBoxLook(const QString& Caption, const QString& Text) {
  QMessageBox Box(QMessageBox::Critical, Caption, Text, QMessageBox::Ok);
  // The box lays itself out when shown.
  Box.show();
  QApplication::processEvents();
  TErrorBoxLook Look;
  Look.Image = Box.grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The button row's top edge in box coordinates: at 90, rows 0 to 89 lie above it.
  Look.MessageHeight = Box.findChild<QDialogButtonBox*>()->geometry().top();
  Box.hide();
  return Look;
}

x11test::Rgb PixelOf(const QImage& Image, int X, int Y) {
  const QRgb Pixel = Image.pixel(X, Y);
  return {static_cast<std::uint8_t>(qRed(Pixel)), static_cast<std::uint8_t>(qGreen(Pixel)),
          static_cast<std::uint8_t>(qBlue(Pixel))};
}

}  // namespace DeployTest
