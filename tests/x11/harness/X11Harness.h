#pragma once

// Harness for tests that run a GUI program on a real (virtual) X server.
//
// Everything it starts runs in its own process group, is killed when the
// owning object goes away (also when a test fails or throws) and gets
// SIGKILL if the test process dies; each such process carries X11TEST_TAG in
// its environment so that the `x11harness_sweep` cleanup test can find and
// report anything left over.
//
//   #include "X11Harness.h"
//   using namespace x11test;
//
//   TEST(Program, ExitsWhenItsButtonIsClicked)
//   {
//       TScratchFolder dir("program-exit");
//       XServer server({.compositor = true});              // Xvfb + xcompmgr
//       BackgroundWindow background(server.displayName()); // known pattern
//       XConnection x(server.displayName());
//       WindowInspector windows(x);
//       Pointer pointer(x);
//
//       ChildProcess program({.program = PROGRAM_PATH,   // from CMake
//                             .environment = server.environment(),
//                             .outputDirectory = dir.Path()});
//       auto window = windows.findByPid(program.pid());
//       ASSERT_TRUE(window);
//       ASSERT_TRUE(waitUntil([&] { return windows.isViewable(*window); }, 5s));
//       Rect frame = *windows.geometry(*window);
//
//       Image screen = captureScreen(x);
//       // Through a hole of the window the background must show unchanged:
//       EXPECT_EQ(screen.atScreen({frame.x + 3, frame.y + 3}),
//                 background.expectedAt({frame.x + 3, frame.y + 3}));
//
//       pointer.click({frame.x + 40, frame.y + 20});   // held 80 ms
//       auto status = program.waitForExit(5s);
//       ASSERT_TRUE(status);
//       EXPECT_EQ(*status, ExitStatus::exited(0));
//       // On failure: savePpm(screen, dir / "screen.ppm"); dir.Keep();
//   }
//
// In CMake, link `x11harness` and register the test binary with
// x11harness_add_tests(<target>) (label x11, a timeout, the cleanup fixture).
//
// Captures read the composited screen on the harness's own connection:
// another client's requests (a move, a repaint) may not have reached the
// screen yet when a capture is taken, so poll with waitUntil.

#include "BackgroundWindow.h"
#include "ChildProcess.h"
#include "FakeWindowManager.h"
#include "Geometry.h"
#include "PatternWindow.h"
#include "Pointer.h"
#include "ProgramSession.h"
#include "ScratchFolder.h"
#include "ScreenCapture.h"
#include "SelectionHolder.h"
#include "StrayProcesses.h"
#include "WaitUntil.h"
#include "WindowInspector.h"
#include "XConnection.h"
#include "XServer.h"
