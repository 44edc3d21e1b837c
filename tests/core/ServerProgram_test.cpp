// Runs the built korvane-server as a child process: start, a second instance
// on the same port, signal stop and the saved profile.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "net/NetSocket.h"
#include "support/FileText.h"
#include "support/LoopbackPair.h"
#include "support/TcpPair.h"
#include "support/TempDir.h"

using namespace korvane;

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The server is built next to the tests folder of the same build tree.
fs::path ServerPath() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return self.parent_path().parent_path() / "korvane-server";
}

// Everything a pipe holds until its writer closes it.
std::string ReadPipe(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

struct Child {
  pid_t pid = -1;
  int err = -1;  // the child's standard error
  std::string errText;

  // Standard output goes to `out` when given, else to /dev/null. `env`
  // replaces the environment when given.
  bool Spawn(const std::vector<std::string>& args, int out = -1,
             const std::vector<std::string>* env = nullptr) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    if (out >= 0) {
      posix_spawn_file_actions_adddup2(&actions, out, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (env != nullptr) {
      for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
    }
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(),
                           env != nullptr ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    err = pipeFds[0];
    return rc == 0;
  }
  // Reads standard error until `text` appears or the child closes it.
  bool WaitForText(const std::string& text, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (errText.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd p{err, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[1024];
      ssize_t n = ::read(err, buf, sizeof buf);
      if (n <= 0) return errText.find(text) != std::string::npos;
      errText.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // After the child ended: the rest of its standard error, up to the end.
  void Drain() {
    char buf[1024];
    pollfd p{err, POLLIN, 0};
    while (::poll(&p, 1, 2000) > 0) {
      ssize_t n = ::read(err, buf, sizeof buf);
      if (n <= 0) break;
      errText.append(buf, static_cast<std::size_t>(n));
    }
  }
  // The exit status, or -1 when the child does not end within `limit`.
  int Wait(std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        Drain();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(5ms);  // polling a child's exit: no event to wait on here
    }
    return -1;
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (err >= 0) ::close(err);
  }
};

class ServerProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The checks read the server's English lines: a Japanese locale of the
    // one who runs the tests must not change them (cases that test the
    // language give the child an environment of their own).
    ::setenv("LC_ALL", "C.UTF-8", 1);
    server = ServerPath();
    if (!fs::exists(server)) GTEST_SKIP() << "korvane-server is not built in " << server;
    dir = temp.path();
    profile = dir / "korvane.ini";
  }

  // A starter profile made by the program itself, then pointed at a free
  // loopback port and a log file in the test directory.
  std::uint16_t MakeProfile() {
    Child init;
    EXPECT_TRUE(init.Spawn({server.string(), "--profile", profile.string(), "--init-profile",
                            (dir / "cache").string()}));
    EXPECT_EQ(0, init.Wait());
    EXPECT_TRUE(fs::is_directory(dir / "cache"));
    loopback::BindLoopbackOnly();
    NetSocket probe;
    EXPECT_EQ(1, probe.Listen(0, 1));
    std::uint16_t port = probe.LocalPort();
    probe.Close();
    SetProfileKey("ListenPort", std::to_string(port));
    SetProfileKey("LogfileName", (dir / "proxy.log").string());
    return port;
  }

  // Replaces the value of `key` in the profile file.
  void SetProfileKey(const std::string& key, const std::string& value) {
    std::string text = ReadTextFile(profile);
    std::size_t at = text.find("\n" + key + "=");
    ASSERT_NE(std::string::npos, at) << key;
    std::size_t end = text.find('\n', at + 1);
    text.replace(at + 1, end - at - 1, key + "=" + value);
    std::ofstream(profile, std::ios::binary) << text;
  }

  // Runs the program to its end; its standard output, and its exit status
  // in `status`.
  std::string RunForOutput(const std::vector<std::string>& args, int& status) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    Child child;
    const bool spawned = child.Spawn(args, out[1]);
    ::close(out[1]);
    std::string text = spawned ? ReadPipe(out[0]) : std::string();
    ::close(out[0]);
    status = spawned ? child.Wait() : -1;
    return text;
  }

  TempDir temp{"korvane-server"};
  fs::path server, dir, profile;
};

TEST_F(ServerProgramTest, SecondInstanceFailsFirstKeepsServingSignalStops) {
  const std::uint16_t port = MakeProfile();
  Child first;
  ASSERT_TRUE(first.Spawn({server.string(), "--profile", profile.string(), "--bind",
                           "127.0.0.1", "--quiet"}));
  ASSERT_TRUE(first.WaitForText("listening on port")) << first.errText;

  // The message in the locale's language: English unless it is Japanese.
  const std::string inJapanese =
      "HTTPリクエスト受付けを開始できません。（既に別のアプリケーションがTCP/IPポート(" + std::to_string(port) + ")";
  const std::string inEnglish =
      "HTTP requests cannot be accepted. (Another application already uses TCP/IP port " + std::to_string(port) + ".)";
  const struct {
    std::vector<std::string> environment;
    std::string text;
  } kSeconds[] = {
      {{"LANG=C.UTF-8", "LANGUAGE=en"}, "korvane-server: error: " + inEnglish},
      {{"LANG=POSIX"}, inEnglish},
      {{"PATH=/usr/bin:/bin"}, inEnglish},  // no locale at all
      {{"LANG=de_DE.UTF-8"}, inEnglish},
      {{"LANG=en_US.UTF-8"}, inEnglish},
      {{"LANG=ja_JP.UTF-8", "LANGUAGE=fr:en_GB"}, inEnglish},
      {{"LANG=de_DE.UTF-8", "LC_MESSAGES=ja_JP.UTF-8"}, "korvane-server: エラー: " + inJapanese},
      {{"LANG=ja_JP.UTF-8"}, inJapanese},
  };
  for (const auto& c : kSeconds) {
    SCOPED_TRACE(c.environment.back());
    Child second;
    ASSERT_TRUE(second.Spawn({server.string(), "--profile", profile.string(), "--bind",
                              "127.0.0.1", "--quiet"},
                             -1, &c.environment));
    EXPECT_EQ(1, second.Wait());
    EXPECT_NE(std::string::npos, second.errText.find(c.text)) << second.errText;
    EXPECT_NE(std::string::npos, second.errText.find("[ProxyServer]"));
  }

  // The first still accepts (a request for a closed port gets the proxy's
  // own error page).
  int fd = loopback::ConnectRaw(port);
  ASSERT_GE(fd, 0);
  const std::string request = "GET http://127.0.0.1:1/ HTTP/1.0\r\n\r\n";
  ASSERT_EQ(static_cast<ssize_t>(request.size()), ::send(fd, request.data(), request.size(), 0));
  std::string answer = loopback::ReadAll(fd);
  ::close(fd);
  EXPECT_EQ(0u, answer.find("HTTP/1.0 ")) << answer;

  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(0, ::kill(first.pid, SIGTERM));
  EXPECT_EQ(0, first.Wait(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  // Saved in the profile's own order, and both runs left their event lines.
  std::string saved = ReadTextFile(profile);
  std::size_t last = 0;
  for (const char* section : {"[ProxyServer]", "[Cache]", "[Logfile]", "[Client]", "[DenyAddr]",
                              "[HttpReqFilter]", "[HttpResFilter]", "[Window]"}) {
    std::size_t at = saved.find(section);
    ASSERT_NE(std::string::npos, at) << section;
    EXPECT_GE(at, last) << section;
    last = at;
  }
  std::string log = ReadTextFile(dir / "proxy.log");
  EXPECT_NE(std::string::npos, log.find("AplEvent,起動"));
  EXPECT_NE(std::string::npos, log.find("AplEvent,停止"));
}

TEST_F(ServerProgramTest, AReaderThatStopsReadingNeitherSlowsNorBlocksTheProxy) {
  // Standard output is a small pipe that nobody reads: once it is full, the
  // log view's texts must not hold up requests, nor the stop.
  const std::uint16_t port = MakeProfile();
  int out[2];
  ASSERT_EQ(0, ::pipe2(out, O_CLOEXEC));
  ASSERT_GT(::fcntl(out[0], F_SETPIPE_SZ, 4096), 0);
  Child proxy;
  ASSERT_TRUE(proxy.Spawn({server.string(), "--profile", profile.string(), "--bind", "127.0.0.1"},
                           out[1]));
  ::close(out[1]);
  ASSERT_TRUE(proxy.WaitForText("listening on port")) << proxy.errText;

  // Each refused request leaves a header dump and a few lines: far more than
  // the pipe holds.
  const std::string request = "GET http://127.0.0.1:1/ HTTP/1.0\r\n\r\n";
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    int fd = loopback::ConnectRaw(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(request.size()), ::send(fd, request.data(), request.size(), 0));
    std::string answer = loopback::ReadAll(fd);
    ::close(fd);
    ASSERT_EQ(0u, answer.find("HTTP/1.0 ")) << answer;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  auto stop = std::chrono::steady_clock::now();
  ASSERT_EQ(0, ::kill(proxy.pid, SIGTERM));
  EXPECT_EQ(0, proxy.Wait(8s));
  EXPECT_LT(std::chrono::steady_clock::now() - stop, 3s);
  // What the pipe took is whole texts from the start of the run.
  char head[64] = {};
  ASSERT_GT(::read(out[0], head, sizeof head - 1), 0);
  EXPECT_EQ(0u, std::string(head).rfind("\xe3\x80\x93", 0)) << head;  // the dump's title bar
  ::close(out[0]);
}

// A second --init-profile keeps the user's profile and says so, rather than
// leaving the user to guess whether the new cache directory took effect.
TEST_F(ServerProgramTest, InitProfileNeverOverwritesAndSaysSo) {
  MakeProfile();
  const std::string before = ReadTextFile(profile);
  Child again;
  ASSERT_TRUE(again.Spawn({server.string(), "--profile", profile.string(), "--init-profile",
                           (dir / "other").string()}));
  EXPECT_EQ(0, again.Wait());
  EXPECT_NE(std::string::npos, again.errText.find("exists; left unchanged")) << again.errText;
  EXPECT_EQ(before, ReadTextFile(profile));
  EXPECT_FALSE(fs::exists(dir / "other"));
}

// The starter profile turns the size limit and the access log on; SIGHUP
// opens the access log again under its name, as logrotate expects, and does
// not stop the proxy.
TEST_F(ServerProgramTest, StarterProfileHasTheLimitAndAccessLogAndHangupReopensIt) {
  MakeProfile();
  const std::string starter = ReadTextFile(profile);
  EXPECT_NE(std::string::npos, starter.find("\nCacheLimitMB=2048\n")) << starter;
  EXPECT_NE(std::string::npos, starter.find("\nAccessLogName=korvane-access.log\n")) << starter;

  Child proxy;
  ASSERT_TRUE(proxy.Spawn({server.string(), "--profile", profile.string(), "--bind", "127.0.0.1",
                           "--quiet"}));
  ASSERT_TRUE(proxy.WaitForText("listening on port")) << proxy.errText;
  const fs::path accessLog = dir / "korvane-access.log";  // beside the profile
  ASSERT_TRUE(fs::exists(accessLog));
  fs::rename(accessLog, dir / "korvane-access.log.1");
  // Both signals are pending before the program takes either; the lower
  // number (SIGHUP) is taken first.
  ASSERT_EQ(0, ::kill(proxy.pid, SIGHUP));
  ASSERT_EQ(0, ::kill(proxy.pid, SIGTERM));
  EXPECT_EQ(0, proxy.Wait(5s)) << proxy.errText;
  EXPECT_TRUE(fs::exists(accessLog));
}

TEST_F(ServerProgramTest, HelpAndBadArguments) {
  int status = -1;
  const std::string text = RunForOutput({server.string(), "--help"}, status);
  EXPECT_EQ(0, status);
  for (const char* mention : {"--profile", "--bind", "--quiet", "--init-profile", "--version",
                              "--help", "korvane.ini", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                              "LogfileName", "SIGHUP", "SIGTERM", "http://localhost:PORT/"}) {
    EXPECT_NE(std::string::npos, text.find(mention)) << mention;
  }
  Child bad;
  ASSERT_TRUE(bad.Spawn({server.string(), "--no-such-option"}));
  EXPECT_EQ(2, bad.Wait());
  EXPECT_NE(std::string::npos, bad.errText.find("Usage: korvane-server"));
}

// The version is the build's, and the same the error pages name.
TEST_F(ServerProgramTest, VersionIsTheOneTheErrorPagesName) {
  int status = -1;
  const std::string printed = RunForOutput({server.string(), "--version"}, status);
  EXPECT_EQ(0, status);
  ASSERT_EQ(0u, printed.rfind("korvane-server ", 0)) << printed;
  ASSERT_EQ('\n', printed.back());
  const std::string number = printed.substr(15, printed.size() - 16);
  EXPECT_FALSE(number.empty());

  const std::uint16_t port = MakeProfile();
  Child proxy;
  ASSERT_TRUE(proxy.Spawn({server.string(), "--profile", profile.string(), "--bind", "127.0.0.1",
                           "--quiet"}));
  ASSERT_TRUE(proxy.WaitForText("listening on port")) << proxy.errText;
  int fd = loopback::ConnectRaw(port);
  ASSERT_GE(fd, 0);
  const std::string request = "GET http://127.0.0.1:1/ HTTP/1.0\r\n\r\n";
  ASSERT_EQ(static_cast<ssize_t>(request.size()), ::send(fd, request.data(), request.size(), 0));
  const std::string answer = loopback::ReadAll(fd);
  ::close(fd);
  EXPECT_NE(std::string::npos, answer.find("Korvane " + number + " - Personal HTTP proxy"))
      << answer;
}

// SIGHUP: the log file is opened again (a rotated file is replaced), the
// profile is loaded again with a new port reported and kept for the next
// start, and an unreadable profile is reported and changes nothing. The
// process goes on serving throughout and still stops on SIGTERM.
TEST_F(ServerProgramTest, HangupReopensTheLogAndReloadsTheProfile) {
  const std::uint16_t port = MakeProfile();
  Child proxy;
  ASSERT_TRUE(proxy.Spawn({server.string(), "--profile", profile.string(), "--bind", "127.0.0.1",
                           "--quiet"}));
  ASSERT_TRUE(proxy.WaitForText("listening on port")) << proxy.errText;
  const auto refusedRequest = [&] {
    int fd = loopback::ConnectRaw(port);
    if (fd < 0) return std::string("no connection");
    const std::string request = "GET http://127.0.0.1:1/ HTTP/1.0\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), 0);
    std::string answer = loopback::ReadAll(fd);
    ::close(fd);
    return answer;
  };

  // A rotation moves the log away; the new port and a new log name arrive
  // with the same reload.
  fs::rename(dir / "proxy.log", dir / "proxy.log.1");
  SetProfileKey("ListenPort", "1");
  SetProfileKey("ProxyActive", "0");
  ASSERT_EQ(0, ::kill(proxy.pid, SIGHUP));
  ASSERT_TRUE(proxy.WaitForText("reloaded profile " + profile.string())) << proxy.errText;
  ASSERT_TRUE(proxy.WaitForText("ListenPort changed to 1; still listening on " +
                                std::to_string(port) + " until the next start"))
      << proxy.errText;
  // ProxyActive=0 took effect: the connection is dropped without an answer.
  EXPECT_EQ("", refusedRequest());
  EXPECT_TRUE(fs::exists(dir / "proxy.log"));

  // The profile becomes unreadable: the running settings stay.
  const fs::path kept = dir / "kept.ini";
  fs::rename(profile, kept);
  fs::create_directory(profile);
  ASSERT_EQ(0, ::kill(proxy.pid, SIGHUP));
  ASSERT_TRUE(proxy.WaitForText("cannot read profile " + profile.string() +
                                "; the running settings are kept"))
      << proxy.errText;
  EXPECT_EQ("", refusedRequest());
  fs::remove(profile);
  fs::rename(kept, profile);

  ASSERT_EQ(0, ::kill(proxy.pid, SIGTERM));
  EXPECT_EQ(0, proxy.Wait(5s));
  EXPECT_EQ(std::string::npos, ReadTextFile(dir / "proxy.log.1").find("AplEvent,停止"));
  EXPECT_NE(std::string::npos, ReadTextFile(dir / "proxy.log").find("AplEvent,停止"));
  // The new port is kept for the next start.
  EXPECT_NE(std::string::npos, ReadTextFile(profile).find("\nListenPort=1\n"));
}

// SIGHUP with a profile that is not whole (emptied, garbage, cut short by an
// editor): the running settings stay (the denied URL is still refused), the
// missing section is named on standard error and in the log file, and the
// stop leaves the file as it is.
TEST_F(ServerProgramTest, HangupWithAProfileThatIsNotWholeKeepsTheSettingsAndTheFile) {
  const std::uint16_t port = MakeProfile();
  {
    std::string text = ReadTextFile(profile);
    text.replace(text.find("DenyUrlNum=0"), 12,
                 "DenyUrlNum=1\nDenyUrl0=http://127.0.0.1:1/blocked\nDenyExt0=\nDenyExcept0=0");
    std::ofstream(profile, std::ios::binary) << text;
  }
  const std::string whole = ReadTextFile(profile);
  Child proxy;
  ASSERT_TRUE(proxy.Spawn({server.string(), "--profile", profile.string(), "--bind", "127.0.0.1",
                           "--quiet"}));
  ASSERT_TRUE(proxy.WaitForText("listening on port")) << proxy.errText;
  const auto answerTo = [&](const std::string& url) {
    int fd = loopback::ConnectRaw(port);
    if (fd < 0) return std::string("no connection");
    const std::string request = "GET " + url + " HTTP/1.0\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), 0);
    std::string answer = loopback::ReadAll(fd);
    ::close(fd);
    return answer;
  };
  const std::string refused = "found in deny address list";
  ASSERT_NE(std::string::npos, answerTo("http://127.0.0.1:1/blocked").find(refused));

  const struct {
    std::string name, text, missing;
  } kCases[] = {
      {"empty", "", "ProxyServer"},
      {"100 NUL bytes", std::string(100, '\0'), "ProxyServer"},
      {"first 200 bytes", whole.substr(0, 200), "Cache"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::ofstream(profile, std::ios::binary | std::ios::trunc) << c.text;
    ASSERT_EQ(0, ::kill(proxy.pid, SIGHUP));
    const std::string said = "profile " + profile.string() + " has no [" + c.missing +
                             "] section; the running settings are kept";
    ASSERT_TRUE(proxy.WaitForText(said)) << proxy.errText;
    proxy.errText.clear();  // the next case waits for its own line
    EXPECT_NE(std::string::npos, answerTo("http://127.0.0.1:1/blocked").find(refused));
    EXPECT_NE(std::string::npos, ReadTextFile(dir / "proxy.log")
                                     .find("Profile not reloaded: section [" + c.missing +
                                           "] is missing"));
  }
  ASSERT_EQ(0, ::kill(proxy.pid, SIGTERM));
  EXPECT_EQ(0, proxy.Wait(5s));
  EXPECT_EQ(whole.substr(0, 200), ReadTextFile(profile));
}

// Values the start could not take as written are each named once on
// standard error with the value used, and the stop writes the used values.
TEST_F(ServerProgramTest, ClampedValuesAreReportedOnceWithTheValueUsed) {
  MakeProfile();
  SetProfileKey("ParallelProcess", "500");
  SetProfileKey("Timeout", "abc");
  Child proxy;
  ASSERT_TRUE(proxy.Spawn({server.string(), "--profile", profile.string(), "--bind", "127.0.0.1",
                           "--quiet"}));
  ASSERT_TRUE(proxy.WaitForText("listening on port")) << proxy.errText;
  ASSERT_EQ(0, ::kill(proxy.pid, SIGTERM));
  EXPECT_EQ(0, proxy.Wait(5s));
  for (const std::string line : {"[ProxyServer] ParallelProcess=500 cannot be taken; 64 is used\n",
                                 "[ProxyServer] Timeout=abc cannot be taken; 10 is used\n"}) {
    const std::size_t at = proxy.errText.find(line);
    EXPECT_NE(std::string::npos, at) << proxy.errText;
    EXPECT_EQ(std::string::npos, proxy.errText.find(line, at + 1)) << proxy.errText;
  }
  const std::string saved = ReadTextFile(profile);
  EXPECT_NE(std::string::npos, saved.find("\nParallelProcess=64\n")) << saved;
  EXPECT_NE(std::string::npos, saved.find("\nTimeout=10\n")) << saved;
}

// The profile edited while the server runs is not overwritten at the stop,
// and the log file says so. Without an edit, the stop writes the whole
// profile as before.
TEST_F(ServerProgramTest, AProfileEditedWhileRunningIsKeptAtTheStop) {
  MakeProfile();
  const auto runAndStop = [&](const std::function<void()>& whileRunning) {
    Child proxy;
    ASSERT_TRUE(proxy.Spawn({server.string(), "--profile", profile.string(), "--bind",
                             "127.0.0.1", "--quiet"}));
    ASSERT_TRUE(proxy.WaitForText("listening on port")) << proxy.errText;
    whileRunning();
    ASSERT_EQ(0, ::kill(proxy.pid, SIGTERM));
    EXPECT_EQ(0, proxy.Wait(5s));
  };
  // The first run writes the keys the starter profile left to their defaults.
  runAndStop([] {});
  const std::string plain = ReadTextFile(profile);
  runAndStop([] {});
  EXPECT_EQ(plain, ReadTextFile(profile));
  EXPECT_EQ(std::string::npos, ReadTextFile(dir / "proxy.log").find("changed outside"));

  std::string edited = plain;
  edited.replace(edited.find("\nTimeout=120\n"), 13, "\nTimeout=33\n; my note");
  ASSERT_NE(plain, edited);
  runAndStop([&] { std::ofstream(profile, std::ios::binary | std::ios::trunc) << edited; });
  EXPECT_EQ(edited, ReadTextFile(profile));
  EXPECT_NE(std::string::npos,
            ReadTextFile(dir / "proxy.log")
                .find("Profile changed outside the program since it was loaded: its text is "
                      "kept; nothing written"));
}

// Without --profile and without a profile beside the executable, the first
// start writes the starter profile into $XDG_CONFIG_HOME/korvane and makes
// $XDG_CACHE_HOME/korvane; the log file lands beside that profile.
TEST_F(ServerProgramTest, FirstStartWritesTheProfileIntoTheUsersFolders) {
  if (fs::exists(server.parent_path() / "korvane.ini"))
    GTEST_SKIP() << "a profile beside the built server takes precedence";
  const fs::path config = dir / "xdg-config", cache = dir / "xdg-cache";
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config.string(),
                                        "XDG_CACHE_HOME=" + cache.string(),
                                        "HOME=" + (dir / "home").string(), "PATH=/usr/bin:/bin"};
  // The start is made to fail at the bind (an address no interface has), so
  // that no fixed port is ever taken; the profile and the log file are
  // written before that.
  Child proxy;
  ASSERT_TRUE(proxy.Spawn({server.string(), "--bind", "192.0.2.1", "--quiet"}, -1, &env));
  EXPECT_EQ(1, proxy.Wait());
  const fs::path written = config / "korvane" / "korvane.ini";
  ASSERT_TRUE(fs::exists(written)) << proxy.errText;
  EXPECT_TRUE(fs::is_directory(cache / "korvane"));
  EXPECT_NE(std::string::npos, proxy.errText.find("wrote starter profile " + written.string()))
      << proxy.errText;
  EXPECT_NE(std::string::npos,
            ReadTextFile(written).find("\nCacheDir=" + (cache / "korvane").string() + "\n"));
  EXPECT_TRUE(fs::exists(config / "korvane" / "Palisor.log"));
}

}  // namespace

// What the server says names what is wrong and the profile key to fix: an
// address this computer does not have (not a port in use), a cache folder
// and a log file that cannot be used (the profile's keys, not the desktop's
// Options dialog); its own lines follow the locale too.
TEST_F(ServerProgramTest, MessagesNameTheRealFaultAndTheKeyToFix) {
  MakeProfile();
  SetProfileKey("CacheDir", (dir / "no-such-folder").string());
  SetProfileKey("LogfileName", (dir / "no-such-folder" / "proxy.log").string());
  const struct {
    std::vector<std::string> environment;
    std::vector<std::string> wanted;
  } kCases[] = {
      {{"LANG=C.UTF-8"},
       {"The address 192.0.2.1 is not one of this computer's addresses.",
        "Give --bind an address of one of this computer's network interfaces.",
        "korvane-server: warning: The main cache directory (" + (dir / "no-such-folder").string() + ")",
        "Set CacheDir= in the [Cache] section of the profile (" + profile.string() + ")",
        "Set LogfileName= in the [Logfile] section of the profile (" + profile.string() + ")"}},
      {{"LANG=ja_JP.UTF-8"},
       {"アドレス 192.0.2.1 はこのコンピュータのアドレスではありません",
        "korvane-server: 警告: メインキャッシュディレクトリ(",
        "プロファイル(" + profile.string() + ")の[Cache]セクションの CacheDir= に",
        "[Logfile]セクションの LogfileName= に"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.environment.front());
    Child proxy;
    ASSERT_TRUE(proxy.Spawn({server.string(), "--profile", profile.string(), "--bind", "192.0.2.1", "--quiet"},
                            -1, &c.environment));
    EXPECT_EQ(1, proxy.Wait());
    for (const std::string& want : c.wanted) EXPECT_NE(std::string::npos, proxy.errText.find(want)) << want << "\n" << proxy.errText;
    for (const char* wrong : {"Another application", "既に別のアプリケーション", "Options", "オプション"})
      EXPECT_EQ(std::string::npos, proxy.errText.find(wrong)) << wrong << "\n" << proxy.errText;
  }
  // The server's own lines too.
  Child bad;
  const std::vector<std::string> japanese = {"LANG=ja_JP.UTF-8"};
  ASSERT_TRUE(bad.Spawn({server.string(), "--bind", "localhost"}, -1, &japanese));
  EXPECT_EQ(2, bad.Wait());
  EXPECT_NE(std::string::npos, bad.errText.find("korvane-server: 'localhost' は IPv4 アドレスでも IPv6 アドレスでもありません"))
      << bad.errText;
}

TEST_F(ServerProgramTest, BindTakesAnIpv6LiteralAndRefusesOtherText) {
  {
    Child bad;
    ASSERT_TRUE(bad.Spawn({server.string(), "--profile", profile.string(), "--bind", "localhost"}));
    EXPECT_EQ(2, bad.Wait());
    EXPECT_NE(std::string::npos, bad.errText.find("is not an IPv4 or IPv6 address")) << bad.errText;
  }
  if (!ktest::HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)";
  const std::uint16_t port = MakeProfile();
  Child proxy;
  ASSERT_TRUE(proxy.Spawn({server.string(), "--profile", profile.string(), "--bind", "::1", "--quiet"}));
  ASSERT_TRUE(proxy.WaitForText("listening on port")) << proxy.errText;
  // Reached on ::1; the empty client list admits only this computer's IPv4
  // forms, so the answer is the proxy's own refusal page.
  const int fd = ktest::ConnectTo("::1", port);
  ASSERT_GE(fd, 0);
  const std::string request = "GET http://127.0.0.1:1/ HTTP/1.0\r\n\r\n";
  ASSERT_TRUE(ktest::SendAll(fd, request));
  const std::string answer = ktest::ReadToEnd(fd);
  ::close(fd);
  EXPECT_EQ(0u, answer.find("HTTP/1.0 ")) << answer;
  EXPECT_LT(ktest::ConnectTo("127.0.0.1", port), 0);  // nothing on IPv4
  ASSERT_EQ(0, ::kill(proxy.pid, SIGTERM));
  EXPECT_EQ(0, proxy.Wait(5s));
}

// --ca-cert prints the authority's certificate, making the authority beside
// the profile the first time and the same one every time after; a key that
// others can read is refused with the way to mend it.
TEST_F(ServerProgramTest, CaCertPrintsTheAuthorityMadeBesideTheProfile) {
  MakeProfile();
  int status = -1;
  const std::string first =
      RunForOutput({server.string(), "--profile", profile.string(), "--ca-cert"}, status);
  EXPECT_EQ(0, status);
  EXPECT_EQ(0u, first.find("-----BEGIN CERTIFICATE-----")) << first;
  EXPECT_EQ(std::string::npos, first.find("PRIVATE KEY"));
  EXPECT_EQ(first, ReadTextFile(dir / "korvane-ca.pem"));
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
            fs::status(dir / "korvane-ca.key").permissions());
  const std::string key = ReadTextFile(dir / "korvane-ca.key");
  EXPECT_EQ(first,
            RunForOutput({server.string(), "--profile", profile.string(), "--ca-cert"}, status));
  EXPECT_EQ(0, status);
  EXPECT_EQ(key, ReadTextFile(dir / "korvane-ca.key"));

  fs::permissions(dir / "korvane-ca.key", fs::perms::group_read, fs::perm_options::add);
  Child refused;
  ASSERT_TRUE(refused.Spawn({server.string(), "--profile", profile.string(), "--ca-cert"}));
  EXPECT_EQ(1, refused.Wait());
  EXPECT_NE(std::string::npos, refused.errText.find("chmod 600")) << refused.errText;
}
