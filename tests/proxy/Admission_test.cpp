// Admission of a browser whose address cannot be read.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cache/CacheCare.h"
#include "config/ProxySettings.h"
#include "core/ProxyService.h"
#include "core/ProxyWorker.h"
#include "log/LogView.h"
#include "proxy/ProxyStats.h"
#include "proxy/RequestProcessor.h"
#include "support/LogLines.h"

using namespace korvane;

namespace {

using Lines = ktest::LogLines;

TEST(Admission, UnknownAddressIsRefusedWithItsPageAndLines) {
  // A local socket pair has no IPv4 peer address.
  int fds[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  // The process id in the name keeps test programs running at the same time from sharing one log
  // file.
  const std::filesystem::path logFile =
      std::filesystem::temp_directory_path() / ("korvane-admission-" + std::to_string(::getpid()));
  ProxySettings settings;
  ProxyService service(settings);
  ASSERT_TRUE(service.log().OpenLog(logFile.string()));
  ProxyWorker worker;
  ASSERT_EQ(1, worker.clientSocket.Attach(fds[0]));
  Lines view;
  // The view is attached only once the log is open and detached before it goes out of scope, so
  // its text can be compared whole with what admission wrote.
  AttachLogView(&view);

  CacheCare care;
  ProxyStats stats;
  RequestProcessor processor(worker, service, care, stats);
  EXPECT_FALSE(processor.AdmitClient());
  DetachLogView(&view);
  // Both ends of the pair live in this process, so the read loop below would wait forever for its
  // end of file if this end stayed open. The page is already in the socket buffer and survives the
  // close.
  worker.clientSocket.Close();

  std::string page;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[1], buf, sizeof buf)) > 0;) page.append(buf, static_cast<size_t>(n));
  ::close(fds[1]);
  EXPECT_EQ(0u, page.rfind("HTTP/1.0 503 Service Unavailable\r\n", 0));
  EXPECT_NE(std::string::npos, page.find("Client address unknown.<BR>\r\n"));
  EXPECT_EQ("≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡\r\n-- Request from unknown address\r\n", view.text_);

  service.log().CloseLog();
  std::ifstream in(logFile);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(logFile);
  // The search text starts at a comma, so whatever the log writes ahead of the event name is not
  // compared.
  EXPECT_NE(std::string::npos, text.str().find(",ProxyEvent,Request from unknown addr,,0")) << text.str();
}

}  // namespace
