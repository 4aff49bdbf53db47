/*
 * Sets up a private X server with its folders and helpers, runs a program on it and lets a test
 * watch, wait for or disturb either. The constructor makes everything but the program, which
 * exists only after Start; the window lookups by process and the waits dereference program_ and so
 * need Start first. Window queries, pointer and capture share the connection x_.
 */
#include "ProgramSession.h"

#include <csignal>
#include <iostream>
#include <stdexcept>

#include "ScreenCapture.h"
#include "WaitUntil.h"

namespace x11test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TProgramSession::TProgramSession(fs::path program, TProgramSessionOptions options)
    : scratch_(options.Name),
      programPath_(std::move(program)),
      executableFolder_(scratch_ / "bin"),
      workFolder_(scratch_ / "work"),
      logFolder_(scratch_ / "logs") {
  // The folders must exist before the program is copied and the server is given its log folder.
  for (const fs::path& folder : {executableFolder_, workFolder_, logFolder_}) fs::create_directory(folder);
  if (options.OwnCopy) {
    const fs::path copy = executableFolder_ / programPath_.filename();
    fs::copy_file(programPath_, copy);
    programPath_ = copy;
  }
  options.Server.logDirectory = logFolder_;
  server_ = std::make_unique<XServer>(options.Server);
  // Without the option background_ stays null, and Background() must not be called.
  if (options.Background) background_ = std::make_unique<BackgroundWindow>(server_->displayName());
  x_ = std::make_unique<XConnection>(server_->displayName());
  windows_ = std::make_unique<WindowInspector>(*x_);
  mouse_ = std::make_unique<Pointer>(*x_);
}

// The other members go in reverse order of declaration: windows_ and mouse_ before the connection
// they were given, and the scratch folder last.
TProgramSession::~TProgramSession() {
  // The program goes before the server it draws on.
  program_.reset();
}

void TProgramSession::Start(const fs::path& workingDirectory, const std::map<std::string, std::string>& environment,
                            const std::vector<std::string>& arguments) {
  std::map<std::string, std::string> all = server_->environment();
  // Where both define a name, the caller's value replaces the server's.
  for (const auto& [name, value] : environment) all[name] = value;
  program_ = std::make_unique<ChildProcess>(ChildProcessOptions{
      .program = programPath_,
      .arguments = arguments,
      .workingDirectory = workingDirectory.empty() ? workFolder_ : workingDirectory,
      .environment = all,
      .outputDirectory = logFolder_,
  });
}

std::optional<xcb_window_t> TProgramSession::ViewableWindowTitled(const std::string& caption) {
  for (xcb_window_t window : windows_->windowsOfProcess(program_->pid()))
    if (windows_->name(window) == caption && windows_->isViewable(window)) return window;
  return std::nullopt;
}

xcb_window_t TProgramSession::WaitForWindowTitled(const std::string& caption, std::chrono::milliseconds timeout) {
  std::optional<xcb_window_t> window;
  // The lambda keeps the window it found, so no second lookup is needed that could miss it.
  if (!waitUntil([&] { return (window = ViewableWindowTitled(caption)).has_value(); }, timeout))
    throw std::runtime_error("no window \"" + caption + "\" became viewable");
  return *window;
}

int TProgramSession::ViewableWindowCount() {
  int count = 0;
  for (xcb_window_t window : windows_->windowsOfProcess(program_->pid())) count += windows_->isViewable(window);
  return count;
}

int TProgramSession::Depth(xcb_window_t window) {
  XcbReply<xcb_get_geometry_reply_t> reply(
      xcb_get_geometry_reply(x_->get(), xcb_get_geometry(x_->get(), window), nullptr));
  return reply ? reply->depth : 0;
}

ExitStatus TProgramSession::WaitForExit(std::chrono::milliseconds timeout) {
  const auto status = program_->waitForExit(timeout);
  if (!status) throw std::runtime_error("the program was still running");
  return *status;
}

bool TProgramSession::WaitUntilStopped(std::chrono::milliseconds timeout) {
  const fs::path stat = "/proc/" + std::to_string(program_->pid()) + "/stat";
  return waitUntil(
      [&] {
        // "pid (name) S ...": the state follows the name's closing parenthesis.
        const std::string text = readTextFile(stat);
        // The name may itself contain parentheses, so the last one counts: in "42 (a) b) T 1" the
        // state T is two characters after it.
        const std::size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
      },
      timeout, 1ms);
}

void TProgramSession::KillServer() {
  server_->serverProcess().sendSignal(SIGKILL);
  // Gives the process up to 20 s to end, so that what follows meets a dead server rather than a
  // dying one.
  server_->serverProcess().waitForExit(20s);
}

// While the server is frozen, calls that wait for its reply, such as Depth(), block until it is
// thawed.
void TProgramSession::FreezeServer(bool frozen) { server_->serverProcess().sendSignal(frozen ? SIGSTOP : SIGCONT); }

void TProgramSession::KeepForInspection() {
  // Comes first so that the folder is kept even if the capture fails, for instance after
  // KillServer().
  scratch_.Keep();
  try {
    savePpm(captureScreen(*x_), logFolder_ / "screen.ppm");
  } catch (const std::exception& error) {
    std::cout << "no capture: " << error.what() << std::endl;
  }
  std::cout << "logs and a capture kept in " << scratch_.Path() << std::endl;
}

}  // namespace x11test
