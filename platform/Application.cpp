#include "Application.h"

#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QMessageBox>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "MessageText.h"
#include "QtStartup.h"
#include "StartupTrace.h"

namespace Platform {

TApplication Application;

namespace {

std::string ExecutablePath() {
  std::array<char, 4096> Buffer{};
  const ssize_t Length = readlink("/proc/self/exe", Buffer.data(), Buffer.size() - 1);
  return Length > 0 ? std::string(Buffer.data(), static_cast<std::size_t>(Length)) : std::string();
}

// Reads "Key=Value" from a resource of such lines; empty when absent.
QString ResourceValue(const QByteArray& Lines, const QByteArray& Key) {
  for (const QByteArray& Line : Lines.split('\n'))
    if (Line.startsWith(Key + '=')) return QString::fromUtf8(Line.mid(Key.size() + 1).trimmed());
  return {};
}

}  // namespace

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() {
  // Run takes Qt down. Reaching here with Qt still up means the program
  // left without Run; deleting QApplication while the process's statics
  // are being destroyed can crash, so it is left to the process's end.
  static_cast<void>(qt_.release());
}

const std::string& TApplication::Title() {
  if (title_.empty()) title_ = TitleFromExecutablePath(ExecutablePath());
  return title_;
}

void TApplication::Initialize() { Start(); }

void TApplication::Start() {
  if (qt_) return;
  StartupTrace::Mark("initialize");
  const std::string Platform = PrepareQtEnvironment();
  if (Platform == "xcb") {
    if (auto Problem = XDisplayProblem(Title())) {
      std::fprintf(stderr, "%s\n", Problem->c_str());
      std::exit(1);
    }
  }
  // Qt keeps these for its whole life. The program takes no command line.
  static std::string ProgramPath = ExecutablePath();
  static int ArgumentCount = 1;
  static std::array<char*, 2> Arguments{ProgramPath.data(), nullptr};
  qt_ = std::make_unique<QApplication>(ArgumentCount, Arguments.data());
  StartupTrace::Mark("qt up");
  // Only Terminate ends the program, not a form that happens to be the last
  // one visible (the main form hides while it is dragged).
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(QString::fromStdString(Title()));
  LoadExecutableResources();
  StartupTrace::Mark("resources loaded");
}

void TApplication::LoadExecutableResources() {
  // The version record and the icon travel in the executable as resources
  // named VERSIONINFO and MAINICON, as on the system the form descriptions
  // come from.
  QFile Version(QStringLiteral(":/VERSIONINFO"));
  if (Version.open(QIODevice::ReadOnly))
    QApplication::setApplicationVersion(ResourceValue(Version.readAll(), "FileVersion"));
  // Naming the format spares Qt loading every image plugin to guess it.
  const QImage Icon(QStringLiteral(":/MAINICON"), "ICO");
  if (!Icon.isNull()) QApplication::setWindowIcon(QIcon(QPixmap::fromImage(Icon)));
}

void TApplication::FormCreated(TForm* Form) {
  if (!mainForm_) mainForm_ = Form;
  Form->AfterConstruction();
  StartupTrace::Mark("form created: " + Form->Name());
}

void TApplication::FormDestroyed(TForm* Form) {
  if (mainForm_ == Form) mainForm_ = nullptr;
}

void TApplication::Run() {
  Start();
  if (mainForm_ && !terminated_) {
    if (!mainForm_->Visible()) mainForm_->SetVisible(true);
    StartupTrace::Mark("event loop");
    QApplication::exec();
  }
  DestroyComponents();
  qt_.reset();
}

void TApplication::ProcessMessages() {
  if (qt_) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::Terminate() {
  terminated_ = true;
  // exit(), not quit(): quit() first asks every window to close and gives up
  // when one refuses, and the forms leave closing to the application.
  if (qt_) QCoreApplication::exit(0);
}

void TApplication::HandleException(const std::string& Message) {
  if (OnException)
    OnException(Message);
  else
    ShowException(Message);
}

void TApplication::ShowException(const std::string& Message) {
  const std::string Text = ErrorBoxText(Message);
  if (!qt_) {
    std::fprintf(stderr, "%s: %s\n", Title().c_str(), Text.c_str());
    return;
  }
  QMessageBox Box(QMessageBox::Critical, QString::fromStdString(Title()), QString::fromStdString(Text),
                  QMessageBox::Ok);
  Box.exec();
}

}  // namespace Platform
