#include "ExpectedLooks.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>

#include "BitmapImage.h"
#include "platform/Fonts.h"
#include "toolkit/BmpFile.h"

namespace DeployTest {

namespace {

constexpr int LabelLeft = 29;
constexpr int LabelTop = 39;
const char* const DescribedLabelCaption = "Cliquer sur la form pour la déplacer";

// Label1 as described: transparent, plain text at its top-left, the
// default face at 11 pixels, white.
void DrawDescribedLabel(QImage& Target) {
  Platform::TFont Font;  // "MS Sans Serif", height -11: the description's values
  QLabel Label;
  Label.setTextFormat(Qt::PlainText);
  Label.setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label.setFont(Font.ToQFont());
  QPalette Palette = Label.palette();
  Palette.setColor(QPalette::WindowText, Qt::white);
  Label.setPalette(Palette);
  Label.setText(QString::fromUtf8(DescribedLabelCaption));
  Label.resize(Label.sizeHint());
  QPainter Painter(&Target);
  Label.render(&Painter, QPoint(LabelLeft, LabelTop), QRegion(), QWidget::DrawChildren);
}

}  // namespace

QImage UnpreparedFormLook() {
  Graphics::TBitmap Picture;
  Graphics::LoadBmpFile(Picture, ARTWORK_DIR "/Final.bmp");
  QImage Look(FormBounds.width, FormBounds.height, QImage::Format_RGB32);
  {
    // Nearest pixel, alpha ignored: the image control's own stretch.
    QPainter Painter(&Look);
    Painter.drawImage(QRect(0, 0, FormBounds.width, FormBounds.height), Platform::OpaqueImage(Picture));
  }
  DrawDescribedLabel(Look);
  return Look;
}

TErrorBoxLook ErrorBoxLook(const QString& Caption, const QString& Text) {
  QMessageBox Box(QMessageBox::Critical, Caption, Text, QMessageBox::Ok);
  // The box lays itself out when shown.
  Box.show();
  QApplication::processEvents();
  TErrorBoxLook Look;
  Look.Image = Box.grab().toImage().convertToFormat(QImage::Format_RGB32);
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
