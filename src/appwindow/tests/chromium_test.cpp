// The window driver against a real Chromium in a real window (an X display:
// the caller's or a private Xvfb). The browser is started through
// ENROLLUICHROME, which names a wrapper that adds what running as root
// needs. A screenshot of the window is left in the artifacts folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "appwindow/launch.h"
#include "appwindow/ui.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/tests/host_processes.h"

namespace glent::appwindow {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

using platform::testing::ProcessesWith;

// A page on loopback: answers every request with the same small page.
class PageServer {
 public:
  explicit PageServer(std::string html) : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
    thread_ = std::thread([this, html = std::move(html)] {
      while (true) {
        asio::ip::tcp::socket socket(io_);
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec || stopping_) return;
        asio::streambuf request;
        asio::read_until(socket, request, "\r\n\r\n", ec);
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                  std::to_string(html.size()) + "\r\nConnection: close\r\n\r\n" +
                                  html;
        asio::write(socket, asio::buffer(reply), ec);
      }
    });
  }
  ~PageServer() {
    stopping_ = true;
    // Wake the accept with one last connection.
    boost::system::error_code ec;
    asio::ip::tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/";
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

class ChromiumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> tmp = platform::MakeTempDirectory("appwindow-chromium");
    ASSERT_TRUE(tmp);
    tmp_ = *tmp;
    saved_tmpdir_ = platform::GetEnv("TMPDIR");
    platform::SetEnv("TMPDIR", tmp_);
    platform::SetEnv("ENROLLUICHROME", GLENT_CHROMIUM_WRAPPER);
  }
  void TearDown() override {
    platform::SetEnv("TMPDIR", saved_tmpdir_);
    EXPECT_EQ(ProcessesWith(tmp_), 0) << "no browser process left behind";
    (void)platform::RemoveAll(tmp_);
  }
  // No profile of New's is left (Chromium's own temporary files, which a
  // killed browser leaves in the same folder, are not ours to judge).
  bool TmpEmpty() {
    Result<std::vector<platform::DirEntry>> entries = platform::ListDirectory(tmp_);
    if (!entries) return false;
    for (const platform::DirEntry& e : *entries) {
      if (e.name.starts_with("enrollui")) return false;
    }
    return true;
  }

  std::string tmp_;
  std::optional<std::string> saved_tmpdir_;
};

// Standard error into a file for as long as the object lives.
class CapturedStderr {
 public:
  explicit CapturedStderr(std::string path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~CapturedStderr() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }
  std::string Text() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string path_;
  int saved_ = -1;
};

// The app window opens on an empty page and then navigates to its own:
// wait until that has loaded.
void WaitForPage(chrome& c) {
  for (int i = 0; i < 1000; ++i) {
    Result<std::string> state = c.send(
        "Runtime.evaluate",
        R"({"expression":"location.href !== 'about:blank' && document.readyState === 'complete'"})");
    if (state && *state == "true") return;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "the page did not load";
}

TEST_F(ChromiumTest, DataPageEvaluatesLogsAndEndsWithThePage) {
  const std::string page =
      "data:text/html,<html><head><title>glent</title></head>"
      "<body style='background:%23fc0'><h1>Glent enrolment test page</h1></body></html>";
  Result<std::unique_ptr<UI>> ui = New(page, "", 800, 600, {});
  ASSERT_TRUE(ui) << ui.error().message();
  chrome* c = sessionOf(**ui);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c->window, 0) << "the window is known";

  WaitForPage(*c);
  struct Case {
    const char* expression;
    bool is_error;
    std::string text;
  };
  for (const Case& k : std::vector<Case>{
           {"document.title", false, "\"glent\""},
           {"6 * 7", false, "42"},
           {"no_such_name", true,
            "ReferenceError: no_such_name is not defined\n    at <anonymous>:1:1"},
           {"throw 'thrown'", true, "\"thrown\""},
       }) {
    Result<std::string> value =
        c->send("Runtime.evaluate", std::string(R"({"expression":")") + k.expression + "\"}");
    if (k.is_error) {
      ASSERT_FALSE(value) << k.expression;
      EXPECT_EQ(value.error().message(), k.text);
    } else {
      ASSERT_TRUE(value) << k.expression << ": " << value.error().message();
      EXPECT_EQ(*value, k.text);
    }
  }

  {
    CapturedStderr captured(GLENT_ARTIFACT_DIR "/chromium_test_stderr.txt");
    ASSERT_TRUE(c->send("Runtime.evaluate", R"js({"expression":"console.log('glent-marker')"})js"));
    std::string text;
    for (int i = 0; i < 200 && text.find("glent-marker") == std::string::npos; ++i) {
      std::this_thread::sleep_for(10ms);
      text = captured.Text();
    }
    EXPECT_TRUE(std::regex_search(
        text,
        std::regex(
            R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \{.*Runtime\.consoleAPICalled.*glent-marker)")))
        << text;
  }

  // What the user sees, for a person to look at, once the page has been
  // painted (two animation frames).
  (void)c->send(
      "Runtime.evaluate",
      R"js({"expression":"new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 300))))","awaitPromise":true})js");
  platform::Command shot("/usr/bin/import",
                         {"-window", "root", GLENT_ARTIFACT_DIR "/appwindow.png"});
  Result<std::string> shot_out = shot.Output();
  EXPECT_TRUE(shot_out) << shot_out.error().message();

  // Closing the page ends the browser: Done closes on its own.
  (void)c->send("Page.close");
  EXPECT_EQ((*ui)->Done().ReceiveUntil(std::chrono::steady_clock::now() + 20s).status,
            RecvStatus::kClosed);
  EXPECT_TRUE((*ui)->Close());
  EXPECT_TRUE(TmpEmpty()) << "the temporary profile is removed";
}

TEST_F(ChromiumTest, LoopbackPageSurvivesAPageCrashUntilClose) {
  PageServer server("<html><body><p id=x>served on loopback</p></body></html>");
  Result<std::unique_ptr<UI>> ui = New(server.Url(), "", 640, 480, {});
  ASSERT_TRUE(ui) << ui.error().message();
  chrome* c = sessionOf(**ui);
  WaitForPage(*c);
  Result<std::string> href = c->send("Runtime.evaluate", R"({"expression":"location.href"})");
  ASSERT_TRUE(href) << href.error().message();
  EXPECT_EQ(*href, "\"" + server.Url() + "\"");
  // The renderer dies: the command is answered with that, and the browser
  // and its window stay until Close.
  Result<std::string> crashed = c->send("Page.crash");
  ASSERT_FALSE(crashed);
  EXPECT_EQ(crashed.error().message(), "devtools: the page crashed");
  EXPECT_EQ((*ui)->Done().ReceiveUntil(std::chrono::steady_clock::now() + 200ms).status,
            RecvStatus::kTimeout);
  EXPECT_TRUE((*ui)->Close());
  EXPECT_TRUE((*ui)->Done().IsClosed());
  EXPECT_TRUE(TmpEmpty());
}

}  // namespace
}  // namespace glent::appwindow
