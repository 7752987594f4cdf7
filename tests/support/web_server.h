#pragma once
// A real web server (nginx, as Debian ships it) on 127.0.0.1 for one test,
// serving a folder with range requests (or without), and its log of what was asked. It
// logs a request only once it has ended, so a test waits until none is open
// before it reads the log.
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace qel_test {

class WebServer {
 public:
  // Whether the server answers a range request with the range, or with the
  // whole file, saying so ("Accept-Ranges: none") or, as python's
  // http.server does, not.
  enum class Ranges { kTaken, kRefused, kIgnored };
  // Serves `root`, each answer at most `kib_per_second` fast when that is
  // not 0; `started()` says whether the server took connections.
  explicit WebServer(const std::string& root, Ranges ranges = Ranges::kTaken, int kib_per_second = 0);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  bool started() const { return pid_ > 0; }
  std::string Url(const std::string& name) const;

  struct Request {
    std::string line;   // "GET /clip.avi.qel HTTP/1.1"
    std::string range;  // the Range header, "-" for none
    long long bytes_sent = 0;
    double started = 0;        // seconds since the epoch
    long long connection = 0;  // each request has its own, numbered as they came
  };
  // A request of the test's own, not logged, whose connection's number is
  // above those of the requests asked before and below those asked after.
  long long Mark() const;
  // Waits, up to a deadline, until the server has no request open but the
  // one asking: then each request asked before is in the log.
  bool WaitUntilNoneOpen() const;
  // What the server logged so far, in the order the requests came.
  std::vector<Request> Requests() const;

 private:
  TempFolder prefix_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace qel_test
