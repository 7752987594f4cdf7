#include "tests/support/web_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

// One process in the foreground, as the test's own user; the log holds the
// range asked for.
std::string Config(const std::string& prefix, const std::string& root, int port) {
  std::ostringstream config;
  config << "daemon off;\nmaster_process off;\npid " << prefix << "/nginx.pid;\nerror_log " << prefix
         << "/error.log;\nevents {}\nhttp {\n"
         << "  log_format ranges '$request|$http_range|$body_bytes_sent|$msec|$request_time';\n"
         << "  access_log " << prefix << "/access.log ranges;\n";
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    config << "  " << temp << "_temp_path " << prefix << "/" << temp << ";\n";
  config << "  server { listen 127.0.0.1:" << port << "; root " << root << "; }\n}\n";
  return config.str();
}

}  // namespace

WebServer::WebServer(const std::string& root) : port_(FreePort()) {
  const std::string prefix = prefix_.path().string();
  std::ofstream(prefix + "/nginx.conf") << Config(prefix, root, port_);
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
    if (fields.size() != 5) continue;
    requests.push_back({fields[0], fields[1], std::stoll(fields[2]), std::stod(fields[3]) - std::stod(fields[4])});
  }
  return requests;
}

}  // namespace qel_test
