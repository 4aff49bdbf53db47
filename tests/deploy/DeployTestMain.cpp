// The expected looks are drawn by Qt in this process, on its offscreen
// platform; the program itself runs on the private X servers the tests
// start. The platform is chosen on the command line, not through the
// environment, which the program inherits.
#include <gtest/gtest.h>

#include <QApplication>
#include <QtGlobal>
#include <array>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The program draws text at 96 dots per inch, unscaled; so does this.
  qputenv("QT_FONT_DPI", "96");
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  qputenv("QT_SCALE_FACTOR", "1");
  std::array<char*, 4> Arguments{argv[0], const_cast<char*>("-platform"), const_cast<char*>("offscreen"), nullptr};
  int ArgumentCount = 3;
  QApplication Qt(ArgumentCount, Arguments.data());
  return RUN_ALL_TESTS();
}
