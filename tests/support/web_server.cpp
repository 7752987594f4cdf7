#include "tests/support/web_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace qel_test {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// A port no one listens on now, as the system hands one out.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool TakesConnections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(port);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// The body of the server's answer to GET `path`, empty if there is none.
std::string Get(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(port);
  std::string answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char block[4096];
      for (ssize_t got; (got = ::read(fd, block, sizeof block)) > 0;)
        answer.append(block, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  const std::size_t body = answer.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : answer.substr(body + 4);
}

constexpr const char* kMarkPath = "/.server/mark";
constexpr const char* kStatusPath = "/.server/status";

// One process in the foreground, as the test's own user; the log holds the
// range asked for. Without keep-alive each request has a connection of its
// own, and their numbers give the order the requests came in.
std::string Config(const std::string& prefix, const std::string& root, int port, WebServer::Ranges ranges,
                   int kib_per_second) {
  std::ostringstream config;
  config << "daemon off;\nmaster_process off;\npid " << prefix << "/nginx.pid;\nerror_log " << prefix
         << "/error.log;\nevents {}\nhttp {\n"
         << "  log_format ranges '$request|$http_range|$body_bytes_sent|$msec|$request_time|$connection';\n"
         << "  access_log " << prefix << "/access.log ranges;\n  keepalive_timeout 0;\n";
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    config << "  " << temp << "_temp_path " << prefix << "/" << temp << ";\n";
  if (ranges != WebServer::Ranges::kTaken) config << "  max_ranges 0;\n";
  if (ranges == WebServer::Ranges::kRefused) config << "  add_header Accept-Ranges none;\n";
  if (kib_per_second > 0) config << "  limit_rate " << kib_per_second << "k;\n";
  config << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root << ";\n"
         << "    location = " << kMarkPath << " { access_log off; return 200 \"$connection\"; }\n"
         << "    location = " << kStatusPath << " { access_log off; stub_status; }\n  }\n}\n";
  return config.str();
}

// Whether the server's status says no request is open but the one asking.
// The server is one process that logs a request as it lets it go, so a
// request it no longer counts is in the log.
bool NoneOpenButTheOneAsking(const std::string& status) {
  const std::size_t at = status.find("Reading:");
  int reading = -1, writing = -1;
  return at != std::string::npos &&
         std::sscanf(status.c_str() + at, "Reading: %d Writing: %d", &reading, &writing) == 2 && reading == 0 &&
         writing == 1;
}

}  // namespace

WebServer::WebServer(const std::string& root, Ranges ranges, int kib_per_second) : port_(FreePort()) {
  const std::string prefix = prefix_.path().string();
  std::ofstream(prefix + "/nginx.conf") << Config(prefix, root, port_, ranges, kib_per_second);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // It ends with the test, and holds none of the test's output open, so a
    // test that dies leaves no server behind for the runner to wait on.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execlp("nginx", "nginx", "-p", prefix.c_str(), "-c", (prefix + "/nginx.conf").c_str(), "-e",
             (prefix + "/error.log").c_str(), nullptr);
    ::_exit(127);
  }
  for (int i = 0; i < 200 && pid > 0; ++i) {
    if (TakesConnections(port_)) {
      pid_ = pid;
      return;
    }
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;  // it did not start
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

WebServer::~WebServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string WebServer::Url(const std::string& name) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

long long WebServer::Mark() const { return std::atoll(Get(port_, kMarkPath).c_str()); }

bool WebServer::WaitUntilNoneOpen() const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!NoneOpenButTheOneAsking(Get(port_, kStatusPath))) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<WebServer::Request> WebServer::Requests() const {
  std::vector<Request> requests;
  std::ifstream log(prefix_.path() / "access.log");
  for (std::string line; std::getline(log, line);) {
    std::vector<std::string> fields;
    for (std::size_t at = 0;;) {
      const std::size_t bar = line.find('|', at);
      fields.push_back(line.substr(at, bar == std::string::npos ? bar : bar - at));
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    if (fields.size() != 6) continue;
    requests.push_back({fields[0], fields[1], std::stoll(fields[2]), std::stod(fields[3]) - std::stod(fields[4]),
                        std::stoll(fields[5])});
  }
  std::sort(requests.begin(), requests.end(),
            [](const Request& a, const Request& b) { return a.connection < b.connection; });
  return requests;
}

}  // namespace qel_test
