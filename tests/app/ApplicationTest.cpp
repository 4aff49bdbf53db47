// The application object as the executable makes it: its title, the
// resources it reads at start, and its error box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "TestMain.h"
#include "platform/Application.h"

// The platform layer's unit tests share one application object on Qt's
// offscreen platform.
LUCENTA_TEST_MAIN(Options) { Options.Application = TestMain::TApplication::Platform; }

using Platform::Application;

TEST(Application, TitleIsTheExecutablesNameUpToItsFirstDot) { EXPECT_EQ(Application.Title(), "platform_test"); }

TEST(Application, ReadsTheVersionRecordAndTheIconCarriedInTheExecutable) {
  EXPECT_EQ(QCoreApplication::applicationVersion(), QString("1.0.0.4"));
  const QIcon Icon = QApplication::windowIcon();
  ASSERT_FALSE(Icon.isNull());
  ASSERT_EQ(Icon.pixmap(32, 32).size(), QSize(32, 32));
  // Read without Qt's icon plugin, every pixel as the plugin reads it.
  const QImage Shown = Icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage ByPlugin = QImage(QStringLiteral(":/MAINICON"), "ICO").convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(ByPlugin.isNull());
  EXPECT_EQ(Shown, ByPlugin);
}

struct TBoxCase {
  const char* Message;
  const char* Shown;
};

void PrintTo(const TBoxCase& Case, std::ostream* Out) {
  *Out << (std::string(Case.Message) == Case.Shown ? "message kept" : "full stop added");
}

class ErrorBox : public testing::TestWithParam<TBoxCase> {};

TEST_P(ErrorBox, ShowsTheMessageUnderTheTitleWithTheErrorIconAndOk) {
  QString Title, Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QList<QAbstractButton*> Buttons;
  QMessageBox::StandardButton Standard = QMessageBox::NoButton;
  bool Seen = false;
  // The box is modal: look at it from inside its own event loop, then close it.
  QTimer::singleShot(0, [&] {
    auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!Box) return;
    Seen = true;
    Title = Box->windowTitle();
    Text = Box->text();
    Icon = Box->icon();
    Buttons = Box->buttons();
    if (!Buttons.isEmpty()) Standard = Box->standardButton(Buttons.first());
    Box->accept();
  });
  Application.ShowException(GetParam().Message);
  ASSERT_TRUE(Seen) << "no message box";
  EXPECT_EQ(Title, QString("platform_test"));
  EXPECT_EQ(Text, QString::fromUtf8(GetParam().Shown));
  EXPECT_EQ(Icon, QMessageBox::Critical);
  EXPECT_EQ(Buttons.size(), 1);
  EXPECT_EQ(Standard, QMessageBox::Ok);
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorBox,
                         testing::Values(TBoxCase{"Impossible de cr\xC3\xA9"
                                                  "er le fichier user32.dll",
                                                  "Impossible de cr\xC3\xA9"
                                                  "er le fichier user32.dll."},
                                         TBoxCase{"Already ends.", "Already ends."}));
