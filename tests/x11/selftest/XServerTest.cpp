#include "TestSupport.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

namespace x11test {
namespace {

using XServerTest = X11Test;

std::filesystem::path socketOf(const XServer& server) {
  return "/tmp/.X11-unix/X" + std::to_string(server.displayNumber());
}

// Whether the display's socket is there and belongs to the server that runs,
// or ran, as serverPid. Another test running alongside may start a server on
// the same number as soon as it is free; its socket is told apart by the lock
// file, which holds the owner's process id. A server that picks its own
// number (-displayfd) makes the socket first and locks the number after it,
// so a socket without a readable lock is given a moment for the lock to come
// before it counts as left behind.
bool socketBelongsTo(int displayNumber, pid_t serverPid) {
  const std::string number = std::to_string(displayNumber);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + number)) return false;
    std::ifstream lock("/tmp/.X" + number + "-lock");
    pid_t owner = -1;
    if (lock >> owner) return owner == serverPid;
    if (std::chrono::steady_clock::now() >= deadline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(XServerTest, StartsWithTheRequestedScreenAndAcceptsConnections) {
  struct Case {
    int width, height;
  };
  for (const Case& c : {Case{1280, 1024}, Case{640, 480}, Case{1920, 1080}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    XServerOptions options = serverOptions();
    options.width = c.width;
    options.height = c.height;
    XServer server(options);
    EXPECT_GE(server.displayNumber(), 0);
    EXPECT_TRUE(std::filesystem::exists(socketOf(server)));
    XConnection connection(server.displayName());
    EXPECT_EQ(connection.screen()->width_in_pixels, c.width);
    EXPECT_EQ(connection.screen()->height_in_pixels, c.height);
    EXPECT_EQ(connection.screen()->root_depth, 24);
    EXPECT_EQ(server.environment(), (std::map<std::string, std::string>{{"DISPLAY", server.displayName()}}));
  }
}

TEST_F(XServerTest, DefaultsTo1280x1024AtDepth24) {
  XServer server;
  XConnection connection(server.displayName());
  EXPECT_EQ(connection.screen()->width_in_pixels, 1280);
  EXPECT_EQ(connection.screen()->height_in_pixels, 1024);
  EXPECT_EQ(connection.screen()->root_depth, 24);
  EXPECT_FALSE(server.compositorRunning());
  EXPECT_EQ(compositingManagerOwner(connection), static_cast<xcb_window_t>(XCB_NONE));
}

TEST_F(XServerTest, TwoServersRunSideBySideOnDifferentDisplays) {
  XServerOptions small = serverOptions();
  small.width = 320;
  small.height = 200;
  XServer first(serverOptions());
  XServer second(small);
  EXPECT_NE(first.displayNumber(), second.displayNumber());
  XConnection a(first.displayName());
  XConnection b(second.displayName());
  EXPECT_EQ(a.screen()->width_in_pixels, 1280);
  EXPECT_EQ(b.screen()->width_in_pixels, 320);
}

TEST_F(XServerTest, KeepsStateWhenItsLastClientLeaves) {
  // Without -noreset the server would reset here and drop the root's
  // properties with everything else.
  XServer server(serverOptions());
  const std::string value = "survives";
  {
    XConnection writer(server.displayName());
    xcb_change_property(writer.get(), XCB_PROP_MODE_REPLACE, writer.root(), writer.atom("X11TEST_MARK"),
                        XCB_ATOM_STRING, 8, static_cast<uint32_t>(value.size()), value.data());
    writer.sync();
  }
  // XServer keeps no connection of its own open, so the writer was the
  // last client.
  XConnection reader(server.displayName());
  auto cookie = xcb_get_property(reader.get(), 0, reader.root(), reader.atom("X11TEST_MARK"), XCB_ATOM_STRING, 0, 64);
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(reader.get(), cookie, nullptr));
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                        static_cast<size_t>(xcb_get_property_value_length(reply.get()))),
            value);
}

TEST_F(XServerTest, LeavesNoProcessOrSocketBehind) {
  struct Case {
    const char* what;
    bool compositor;
    bool throwInside;
  };
  const Case cases[] = {
      {"plain", false, false},
      {"with compositor", true, false},
      {"with compositor, test throws", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pid_t serverPid = -1;
    std::optional<pid_t> compositorPid;
    int displayNumber = -1;
    try {
      XServer server(serverOptions(c.compositor));
      serverPid = server.serverPid();
      compositorPid = server.compositorPid();
      displayNumber = server.displayNumber();
      ASSERT_TRUE(socketBelongsTo(displayNumber, serverPid)) << "the running server's own socket is not recognised";
      ASSERT_TRUE(processAlive(serverPid));
      ASSERT_EQ(compositorPid.has_value(), c.compositor);
      if (compositorPid) {
        ASSERT_TRUE(processAlive(*compositorPid));
      }
      if (c.throwInside) throw std::runtime_error("test failed inside");
    } catch (const std::runtime_error&) {
      EXPECT_TRUE(c.throwInside);
    }
    EXPECT_FALSE(processAlive(serverPid));
    if (compositorPid) {
      EXPECT_FALSE(processAlive(*compositorPid));
    }
    EXPECT_FALSE(socketBelongsTo(displayNumber, serverPid)) << "display :" << displayNumber;
    const auto tagged = findTaggedProcesses(currentTag());
    EXPECT_EQ(std::find(tagged.begin(), tagged.end(), serverPid), tagged.end());
  }
}

TEST_F(XServerTest, CopesWithTheServerDyingUnderIt) {
  auto server = std::make_unique<XServer>(serverOptions(true));
  XConnection connection(server->displayName());
  const pid_t compositorPid = *server->compositorPid();
  server->serverProcess().sendSignal(SIGKILL);
  ASSERT_TRUE(server->serverProcess().waitForExit(5s));
  EXPECT_THROW(connection.sync(), std::runtime_error);
  const auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(millisecondsSince(start), 5000);
  EXPECT_FALSE(processAlive(compositorPid));
}

TEST_F(XServerTest, ReportsAServerThatCannotStart) {
  XServerOptions options = serverOptions();
  options.width = 0;  // Xvfb rejects a zero-sized screen and exits
  EXPECT_THROW(XServer server(options), std::runtime_error);
}

}  // namespace
}  // namespace x11test
