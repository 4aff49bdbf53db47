#pragma once

#include "X11Harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace x11test {

// Each test gets a scratch folder for logs and captures; it is kept (and its
// path printed) when the test fails.
class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    artifacts_ = std::make_unique<TScratchFolder>(std::string(info->test_suite_name()) + "-" + info->name());
  }

  void TearDown() override {
    if (HasFailure()) {
      artifacts_->Keep();
      std::cout << "logs and captures kept in " << artifacts_->Path() << std::endl;
    }
  }

  const std::filesystem::path& artifacts() const { return artifacts_->Path(); }

  XServerOptions serverOptions(bool compositor = false) const {
    XServerOptions options;
    options.compositor = compositor;
    options.logDirectory = artifacts();
    return options;
  }

  // The test client on `server`, its output in the artifacts folder.
  std::unique_ptr<ChildProcess> startClient(const XServer& server, std::vector<std::string> arguments,
                                            const std::string& name = "client") {
    return std::make_unique<ChildProcess>(ChildProcessOptions{
        .program = X11_TEST_CLIENT_PATH,
        .arguments = std::move(arguments),
        .environment = server.environment(),
        .outputDirectory = artifacts(),
        .name = name,
    });
  }

  // Saves the capture next to the logs when mismatches were found, and
  // tells where.
  std::string describe(const std::vector<PixelMismatch>& mismatches, const Image& image, const std::string& name) {
    if (mismatches.empty()) return {};
    const auto path = artifacts() / (name + ".ppm");
    savePpm(image, path);
    std::string text = std::to_string(mismatches.size()) + " mismatching pixel(s), capture in " + path.string() + ":";
    for (const auto& m : mismatches) {
      std::ostringstream line;
      line << "\n  " << m;
      text += line.str();
    }
    return text;
  }

 private:
  std::unique_ptr<TScratchFolder> artifacts_;
};

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

inline long long millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace x11test
