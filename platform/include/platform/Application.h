// Application.h - the application object: brings Qt up, creates the forms,
// runs the event loop, reports errors that escape handlers, and at the end
// frees the forms it owns.
#pragma once

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/Forms.h"
#include "platform/Guarded.h"

class QApplication;
class QImage;
class QSocketNotifier;

namespace Platform {

class TStartupHeap;
class TStartupWorker;

class TApplication : public TComponent, private TFormObserver {
 public:
  TApplication();
  ~TApplication() override;

  // Brings Qt up (see QtStartup.h). When the X display cannot be opened it
  // prints one line on stderr and ends the process with status 1.
  void Initialize();

  // Creates a form of class T owned by the application. Reference points at
  // the form before any of T's constructor runs, so that handlers run during
  // construction (OnCreate) already find the form through it. The first form
  // created becomes the main form. An error escaping T's constructor is
  // reported and leaves Reference empty.
  template <class T>
  void CreateForm(T*& Reference);

  // Shows the main form and handles events until Terminate; then frees the
  // forms (running their OnDestroy) and takes Qt down. Returns at once
  // without a main form or when Terminate came first.
  void Run();
  // Handles the events already waiting, then returns.
  void ProcessMessages();
  // Ends Run at its next turn.
  void Terminate();

  TForm* MainForm() const { return mainForm_; }

  // The executable's file name without folder and without everything from
  // its first ".".
  const std::string& Title();

  // What happens to the message of an error that escaped a handler:
  // OnException when set, otherwise ShowException.
  void HandleException(const std::string& Message);
  std::function<void(const std::string& Message)> OnException;
  // The error box: the message (with the "." rule of ErrorBoxText), the
  // title as caption, the error icon and an OK button. Without Qt (before
  // Initialize) the same text goes to stderr.
  void ShowException(const std::string& Message);

  // The connection to the X server broke (Error: how): says so in one line
  // on stderr, runs the forms' OnDestroy, touching nothing of the window
  // system, and ends the process with status 1 (a second call from the
  // OnDestroy it runs returns at once). Guarded from the moment
  // Initialize has opened the connection until Run has taken Qt down.
  void LoseWindowSystem(int Error);

  // Runs inside a signal handler when a termination signal must end the
  // process at once: the event loop did not end it within a few seconds of
  // the signal, stuck in a call that does not return. Async-signal-safe
  // calls only.
  void (*OnAbruptEnd)() = nullptr;

 private:
  void Start();
  // Arms the end above for every way a broken connection is found.
  void GuardConnection();
  // SIGTERM, SIGINT and SIGHUP end Run as Terminate does; Run then ends the
  // process with that signal. The handler only writes to a pipe that the
  // event loop watches, and arms an alarm that ends the process by the
  // signal if the loop has not done it within a few seconds.
  void WatchTerminationSignals();
  void LoadExecutableResources();
  // Start-up work off the main thread is over: the window icon takes every
  // size the worker read.
  void FinishStartupWork();
  void FormCreated(TForm* Form);
  void FormDestroyed(TForm* Form) override;
  // The main form's close ends the program; another form's hides it.
  void FormCloseRequested(TForm* Form) override;

  std::unique_ptr<QApplication> qt_;
  // From Qt's start to the main form's creation (the heap stays: the
  // worker may still hold it until then).
  std::unique_ptr<TStartupHeap> startupHeap_;
  std::unique_ptr<TStartupWorker> startupWorker_;
  // The window icon at every size the executable carries, read by the
  // worker; empty once the icon has them.
  std::vector<QImage> windowIcons_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  // Run's event loop has started.
  bool looping_ = false;
  std::unique_ptr<QSocketNotifier> signals_;
  int signalRead_ = -1;
  int endingSignal_ = 0;
  std::string title_;
};

extern TApplication Application;

template <class T>
void TApplication::CreateForm(T*& Reference) {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  Start();
  // Storage first, so that Reference holds the form's address while the
  // constructor runs; the placement then constructs the form there.
  void* Storage = ::operator new(sizeof(T));
  Reference = static_cast<T*>(Storage);
  T* Form = nullptr;
  RunGuarded([&] {
    try {
      Form = ::new (Storage) T(this);
    } catch (...) {
      Reference = nullptr;
      ::operator delete(Storage);
      throw;
    }
  });
  if (!Form) return;
  Reference = Form;
  FormCreated(Form);
}

}  // namespace Platform
