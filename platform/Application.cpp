#include "platform/Application.h"

#include <fcntl.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "BitmapImage.h"
#include "HandlerGuard.h"
#include "QtStartup.h"
#include "StartupHeap.h"
#include "StartupTrace.h"
#include "StartupWorker.h"
#include "WindowSystem.h"
#include "platform/MessageText.h"
#include "toolkit/IconFile.h"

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

// The write end of the pipe that carries termination signals into the
// event loop.
int SignalWriteEnd = -1;
// The first termination signal that came.
volatile std::sig_atomic_t EndingSignal = 0;
// How long the event loop has to end the program after a termination
// signal: it ends it in milliseconds unless a call it made does not return
// (a frozen X server, say).
constexpr unsigned EndingGraceSeconds = 3;

void WakeTheLoop(int Signal) {
  const int Saved = errno;
  if (!EndingSignal) {
    EndingSignal = Signal;
    ::alarm(EndingGraceSeconds);
  }
  const auto Byte = static_cast<unsigned char>(Signal);
  // A full pipe already holds a wake-up; nothing else can be done here.
  if (::write(SignalWriteEnd, &Byte, 1) < 0) {
  }
  errno = Saved;
}

// The grace is over: the process ends by the signal at once, as it would
// have without a handler.
void EndByTheSignal(int) {
  if (Application.OnAbruptEnd) Application.OnAbruptEnd();
  std::signal(EndingSignal, SIG_DFL);
  std::raise(EndingSignal);
}

// From the moment Qt's connection to the X server is open until Run has
// taken Qt down, a broken connection ends the program through
// LoseWindowSystem.
std::atomic<bool> ConnectionGuarded{false};
std::thread::id MainThread;
QtMessageHandler QtOwnMessages = nullptr;

void ConnectionLost(int Error) { Application.LoseWindowSystem(Error); }

// Qt's X11 plugin reports a broken connection as a warning and then calls
// exit(1), whose exit hooks and static destructors would reach for the
// window system that is gone. The warning comes first: the program ends
// there instead.
void WatchQtMessage(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) {
  if (ConnectionGuarded && Type != QtDebugMsg && Type != QtInfoMsg && std::this_thread::get_id() == MainThread)
    if (const int Error = WindowSystem::ConnectionError()) Application.LoseWindowSystem(Error);
  if (QtOwnMessages) QtOwnMessages(Type, Context, Message);
}

// Whatever else calls exit() while the connection is broken.
void LeaveWithoutWindowSystem() {
  if (!ConnectionGuarded) return;
  if (const int Error = WindowSystem::ConnectionError()) Application.LoseWindowSystem(Error);
}

// The window icon's sizes beside the executable's own icon: every PNG under
// icons/ in the resources (task bars and switchers pick the size they
// show). Qt's PNG reader is built in, and safe on any thread.
std::vector<QImage> ReadWindowIcons() {
  std::vector<QImage> Icons;
  const QDir Folder(QStringLiteral(":/icons"));
  for (const QString& Name : Folder.entryList(QDir::Files, QDir::Name)) {
    QImage Icon(Folder.filePath(Name), "PNG");
    if (!Icon.isNull()) Icons.push_back(std::move(Icon));
  }
  return Icons;
}

}  // namespace

TApplication::TApplication() : TComponent(nullptr) {
  SetFormObserver(this);
  SetEscapedErrorReporter([this](const std::string& Message) { HandleException(Message); });
}

TApplication::~TApplication() {
  // Run takes Qt down. Reaching here with Qt still up means the program
  // left without Run; deleting QApplication while the process's statics
  // are being destroyed can crash, so it is left to the process's end.
  startupWorker_.reset();
  static_cast<void>(qt_.release());
  SetFormObserver(nullptr);
  SetEscapedErrorReporter(nullptr);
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
  MainThread = std::this_thread::get_id();
  QtOwnMessages = qInstallMessageHandler(WatchQtMessage);
  qt_ = std::make_unique<QApplication>(ArgumentCount, Arguments.data());
  GuardConnection();
  StartupTrace::Mark("qt up");
  startupHeap_ = std::make_unique<TStartupHeap>(std::size_t{5} << 19);
  // The worker fills Qt's font database, then populates the heap if the
  // accessibility bridge's launch of a session bus has forked by then.
  // Last, the window icon's sizes: a few milliseconds of decoding that the
  // main thread need not wait for.
  startupWorker_ = std::make_unique<TStartupWorker>([this, Heap = startupHeap_.get()] {
    Heap->PopulateIfForked();
    windowIcons_ = ReadWindowIcons();
  });
  // Qt may have fallen back from Wayland to X11 (a "wayland;xcb" choice).
  if (QGuiApplication::platformName() == QLatin1String("xcb")) WindowSystem::Prepare();
  // The accessibility bridge connects to the session bus at its first use
  // (a label's first text) and, where no bus runs, launches one (a fork)
  // and waits for it. Brought up here, before the form's allocations: they
  // come after the fork and out of the populated heap.
  QAccessible::isActive();
  startupHeap_->Populate();
  // Only Terminate ends the program, not a form that happens to be the last
  // one visible (the main form hides while it is dragged).
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(QString::fromStdString(Title()));
  WatchTerminationSignals();
  LoadExecutableResources();
  StartupTrace::Mark("resources loaded");
}

void TApplication::WatchTerminationSignals() {
  int Ends[2];
  if (::pipe2(Ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  SignalWriteEnd = Ends[1];
  signalRead_ = Ends[0];
  signals_ = std::make_unique<QSocketNotifier>(signalRead_, QSocketNotifier::Read);
  QObject::connect(signals_.get(), &QSocketNotifier::activated, [this] {
    unsigned char Byte = 0;
    while (::read(signalRead_, &Byte, 1) == 1)
      if (!endingSignal_) endingSignal_ = Byte;
    Terminate();
  });
  struct sigaction Action {};
  Action.sa_handler = WakeTheLoop;
  sigemptyset(&Action.sa_mask);
  Action.sa_flags = SA_RESTART;
  for (int Signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(Signal, &Action, nullptr);
  struct sigaction Grace {};
  Grace.sa_handler = EndByTheSignal;
  sigemptyset(&Grace.sa_mask);
  sigaction(SIGALRM, &Grace, nullptr);
}

void TApplication::GuardConnection() {
  // Registered once the connection is open: exit hooks run in the reverse
  // order of their registration, so this one comes before those of the
  // statics made earlier (this object's own destructor among them).
  static const bool ExitHookInstalled = std::atexit(LeaveWithoutWindowSystem) == 0;
  static_cast<void>(ExitHookInstalled);
  WindowSystem::OnConnectionLoss(ConnectionLost);
  ConnectionGuarded = true;
}

void TApplication::LoseWindowSystem(int Error) {
  // Once: a handler that runs below may warn again. Another thread that
  // finds the connection broken meanwhile waits for the end.
  static std::atomic<bool> Losing{false};
  static std::thread::id Loser;
  if (Losing.exchange(true)) {
    if (std::this_thread::get_id() == Loser) return;
    for (;;) ::pause();
  }
  Loser = std::this_thread::get_id();
  std::fprintf(stderr, "%s: The X11 connection broke (error %d). Did the X11 server die?\n", Title().c_str(), Error);
  for (int Index = ComponentCount() - 1; Index >= 0; --Index)
    if (auto* Form = dynamic_cast<TForm*>(Components(Index))) {
      try {
        Form->RunOnDestroy();
      } catch (...) {
        // No box to show it in any more.
      }
    }
  std::fflush(stderr);
  std::_Exit(1);
}

void TApplication::LoadExecutableResources() {
  // The version record and the icon travel in the executable as resources
  // named VERSIONINFO and MAINICON, as on the system the form descriptions
  // come from.
  QFile Version(QStringLiteral(":/VERSIONINFO"));
  if (Version.open(QIODevice::ReadOnly))
    QApplication::setApplicationVersion(ResourceValue(Version.readAll(), "FileVersion"));
  QFile IconFile(QStringLiteral(":/MAINICON"));
  if (!IconFile.open(QIODevice::ReadOnly)) return;
  const QByteArray Data = IconFile.readAll();
  QImage Icon;
  try {
    // Read here rather than by Qt's icon reader, a plugin whose loading
    // (with a look at every image plugin) cost more start-up time than
    // everything else the program adds to Qt's own.
    Graphics::TBitmap Picture;
    Graphics::LoadIcon(Picture, reinterpret_cast<const std::uint8_t*>(Data.constData()),
                       static_cast<std::size_t>(Data.size()));
    Icon = StraightAlphaImage(Picture);
  } catch (const Graphics::EIconError&) {
    Icon.loadFromData(Data, "ICO");  // a picture stored as PNG, say
  }
  if (!Icon.isNull()) QApplication::setWindowIcon(QIcon(QPixmap::fromImage(Icon)));
}

void TApplication::FinishStartupWork() {
  // Run comes after the main form's first paint: the icon's few
  // milliseconds (the sizes make a property of 350 KiB) follow the first
  // look rather than delay it.
  startupWorker_.reset();
  if (windowIcons_.empty()) return;
  QIcon Sizes;
  for (const QImage& Icon : windowIcons_) Sizes.addPixmap(QPixmap::fromImage(Icon));
  windowIcons_.clear();
  QApplication::setWindowIcon(Sizes);
}

void TApplication::FormCreated(TForm* Form) {
  if (!mainForm_) mainForm_ = Form;
  Form->AfterConstruction();
  StartupTrace::Mark("form created: " + Form->Name());
  startupWorker_.reset();
}

void TApplication::FormDestroyed(TForm* Form) {
  if (mainForm_ == Form) mainForm_ = nullptr;
}

void TApplication::FormCloseRequested(TForm* Form) {
  if (Form == mainForm_)
    Terminate();
  else
    Form->Hide();
}

void TApplication::Run() {
  Start();
  FinishStartupWork();
  if (mainForm_ && !terminated_) {
    if (!mainForm_->Visible()) mainForm_->SetVisible(true);
    StartupTrace::Mark("event loop");
    looping_ = true;
    QApplication::exec();
  }
  // The loop may have ended (a signal, EXIT) just as the connection broke:
  // then nothing of the window system is taken down.
  if (const int Error = WindowSystem::ConnectionError()) LoseWindowSystem(Error);
  ConnectionGuarded = false;
  DestroyComponents();
  signals_.reset();
  qt_.reset();
  // Ended by SIGTERM, SIGINT or SIGHUP: the forms are gone as after EXIT;
  // now the process ends as that signal ends it.
  if (endingSignal_) {
    std::signal(endingSignal_, SIG_DFL);
    std::raise(endingSignal_);
  }
}

void TApplication::ProcessMessages() {
  if (!qt_) return;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (!looping_) StartupTrace::Mark("messages processed");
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
  QTimer::singleShot(0, &Box, [] { StartupTrace::Mark("error box open"); });
  Box.exec();
}

}  // namespace Platform
