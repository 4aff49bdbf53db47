/*
 * Sets up a private X server with a scratch folder, runs a copy of the program on it and lets a
 * test watch and drive that run. The constructor brings up everything but the program; Start must
 * come before the calls that look for its windows or wait for it. Windows are looked up afresh
 * among those of the program's process at each call, so no window id is kept between calls. The
 * server can also be frozen or killed under the running program.
 */
#include "ProgramSession.h"

#include <csignal>

#include <iostream>
#include <stdexcept>

#include "ExpectedLooks.h"

namespace DeployTest {

namespace fs = std::filesystem;
using namespace x11test;
using namespace std::chrono_literals;

namespace {

constexpr const char* FormCaption = " Lucenta - Quillan - 28/06/06 ";

}  // namespace

TProgramSession::TProgramSession(const std::string& Name, bool Compositor)
    : scratch_("deploy-" + Name),
      executableFolder_(scratch_.Path() / "bin"),
      spareFolder_(scratch_.Path() / "work"),
      logs_(scratch_.Path() / "logs") {
  // The copy below and the logs need these folders to exist already.
  for (const fs::path& Folder : {executableFolder_, spareFolder_, logs_}) fs::create_directory(Folder);
  fs::copy_file(LUCENTA12_PATH, executableFolder_ / "Lucenta12");
  // The server comes first because the others connect to its display. The members are declared in
  // the same order, so they are destroyed in reverse, before the server.
  server_ = std::make_unique<XServer>(XServerOptions{.compositor = Compositor, .logDirectory = logs_});
  background_ = std::make_unique<BackgroundWindow>(server_->displayName());
  x_ = std::make_unique<XConnection>(server_->displayName());
  windows_ = std::make_unique<WindowInspector>(*x_);
  mouse_ = std::make_unique<Pointer>(*x_);
}

TProgramSession::~TProgramSession() {
  // The program goes before the server it draws on.
  program_.reset();
}

void TProgramSession::Start(const fs::path& WorkingDirectory, const std::map<std::string, std::string>& Environment) {
  std::map<std::string, std::string> All = server_->environment();
  // A value given by the test replaces the server's value of the same name.
  for (const auto& [Name, Value] : Environment) All[Name] = Value;
  // On a second Start the new program is running before the assignment destroys the old
  // ChildProcess.
  program_ = std::make_unique<ChildProcess>(ChildProcessOptions{
      .program = executableFolder_ / "Lucenta12",
      .workingDirectory = WorkingDirectory,
      .environment = All,
      .outputDirectory = logs_,
  });
}

// Polls the process state in /proc every millisecond, so a short stop is less likely to be missed.
// Needs Start first, for the pid.
bool TProgramSession::WaitUntilStopped(std::chrono::milliseconds Timeout) {
  const fs::path Stat = "/proc/" + std::to_string(program_->pid()) + "/stat";
  return waitUntil(
      [&] {
        // "pid (name) S ...": the state follows the name's closing parenthesis.
        const std::string Text = readTextFile(Stat);
        // The name may itself hold a parenthesis, so the last one counts: in "42 (a) b) T 1" it is
        // at index 8 and the state at 10. The size check covers empty or cut-off text.
        const std::size_t Close = Text.rfind(')');
        return Close != std::string::npos && Close + 2 < Text.size() && Text[Close + 2] == 'T';
      },
      Timeout, 1ms);
}

// Waits for the killed server to end, for at most Patience, so that a test normally goes on with
// the server already gone.
void TProgramSession::KillServer() {
  server_->serverProcess().sendSignal(SIGKILL);
  server_->serverProcess().waitForExit(Patience);
}

void TProgramSession::FreezeServer(bool Frozen) { server_->serverProcess().sendSignal(Frozen ? SIGSTOP : SIGCONT); }

std::string TProgramSession::DisplayName() const { return server_->displayName(); }

// The caption must match exactly; with several matches the first one listed is returned.
std::optional<xcb_window_t> TProgramSession::ViewableWindowTitled(const std::string& Caption) {
  for (xcb_window_t Window : windows_->windowsOfProcess(program_->pid()))
    if (windows_->name(Window) == Caption && windows_->isViewable(Window)) return Window;
  return std::nullopt;
}

int TProgramSession::ViewableWindowCount() {
  int Count = 0;
  for (xcb_window_t Window : windows_->windowsOfProcess(program_->pid())) Count += windows_->isViewable(Window);
  return Count;
}

int TProgramSession::FormDepth() {
  const std::optional<xcb_window_t> Form = ViewableWindowTitled(FormCaption);
  if (!Form) return 0;
  // The form can close between the lookup and this request; the null error pointer discards the X
  // error, and a missing reply gives depth 0.
  XcbReply<xcb_get_geometry_reply_t> Reply(
      xcb_get_geometry_reply(x_->get(), xcb_get_geometry(x_->get(), *Form), nullptr));
  return Reply ? Reply->depth : 0;
}

bool TProgramSession::FormViewable() { return ViewableWindowTitled(FormCaption).has_value(); }

xcb_window_t TProgramSession::WaitForForm() {
  std::optional<xcb_window_t> Form;
  // The lambda stores each lookup in Form, so on success it already holds the window that ended
  // the wait.
  if (!waitUntil([&] { return (Form = ViewableWindowTitled(FormCaption)).has_value(); }, Patience))
    throw std::runtime_error("the form never became viewable");
  return *Form;
}

void TProgramSession::RunXdotool(const std::vector<std::string>& Arguments) {
  ChildProcess Tool(
      {.program = "xdotool", .arguments = Arguments, .environment = server_->environment(), .outputDirectory = logs_});
  // Only a hang throws. A failing exit status passes, as PressReturnIn relies on.
  if (!Tool.waitForExit(Patience)) throw std::runtime_error("xdotool did not finish");
}

void TProgramSession::PressReturnIn(xcb_window_t Window) {
  // The first run reports the lost release to a window that is gone as an
  // error; the press has been delivered all the same.
  RunXdotool({"key", "--window", std::to_string(Window), "Return"});
  // Without --window xdotool releases the key on the server itself, so it no longer depends on the
  // closed box.
  RunXdotool({"keyup", "Return"});
}

// Aims at the button's middle: with the form at x 100 and a button at 20, 60 wide, the click lands
// at x 150.
void TProgramSession::ClickExit(Point FormOrigin) {
  mouse_->click(
      {FormOrigin.x + ButtonArea.x + ButtonArea.width / 2, FormOrigin.y + ButtonArea.y + ButtonArea.height / 2}, 1,
      100ms);
}

ExitStatus TProgramSession::WaitForExit() {
  // The wait starts at this call, and an empty result means the time ran out.
  const auto Status = program_->waitForExit(Patience);
  if (!Status) throw std::runtime_error("the program was still running 20 s after EXIT");
  return *Status;
}

void TProgramSession::KeepForInspection() {
  // Marked before the capture, so the logs stay even when the capture fails, for instance after
  // KillServer; the failure is only printed.
  scratch_.Keep();
  try {
    savePpm(captureScreen(*x_), logs_ / "screen.ppm");
  } catch (const std::exception& Error) {
    std::cout << "no capture: " << Error.what() << std::endl;
  }
  std::cout << "logs and a capture kept in " << scratch_.Path() << std::endl;
}

}  // namespace DeployTest
