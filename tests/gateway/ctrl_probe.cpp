// Another program of the machine at baresip's control port, for the tests
// of the gateway on a shared machine.
//
//   ctrl_probe send PORT COMMAND [PARAMS]   connects to 127.0.0.1:PORT, sends
//       the command as a netstring and prints what comes back within a
//       second ("got <bytes>"), then "closed" when the far end closed the
//       connection, else "open".
//   ctrl_probe listen PORT SECONDS          listens on 127.0.0.1:PORT, takes
//       every connection, and prints "connection" and "got <bytes>" for
//       what each sends, until SECONDS have passed. Prints "listening" once
//       ready.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

void PrintGot(const char* bytes, ssize_t n) {
  std::string text(bytes, static_cast<size_t>(n));
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  std::printf("got %s\n", text.c_str());
  std::fflush(stdout);
}

int Send(int port, const std::string& command, const std::string& params) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = Loopback(port);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::printf("refused\n");
    return 0;
  }
  std::string json = "{\"command\":\"" + command + "\"";
  if (!params.empty()) json += ",\"params\":\"" + params + "\"";
  json += ",\"token\":\"probe\"}";
  const std::string netstring = std::to_string(json.size()) + ":" + json + ",";
  // A connection closed at once may refuse the bytes: that is an answer too.
  (void)send(fd, netstring.data(), netstring.size(), MSG_NOSIGNAL);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  bool closed = false;
  while (!closed) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) closed = true;
    else PrintGot(buffer, n);
  }
  std::printf(closed ? "closed\n" : "open\n");
  close(fd);
  return 0;
}

int Listen(int port, int seconds) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = Loopback(port);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
    std::perror("ctrl_probe listen");
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  std::vector<pollfd> fds{{fd, POLLIN, 0}};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      const int client = accept(fd, nullptr, nullptr);
      if (client >= 0) {
        std::printf("connection\n");
        std::fflush(stdout);
        fds.push_back({client, POLLIN, 0});
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        PrintGot(buffer, n);
      } else {
        close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<long>(i));
        --i;
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "send") == 0)
    return Send(std::atoi(argv[2]), argv[3], argc > 4 ? argv[4] : "");
  if (argc == 4 && std::strcmp(argv[1], "listen") == 0) return Listen(std::atoi(argv[2]), std::atoi(argv[3]));
  std::fprintf(stderr, "usage: ctrl_probe send PORT COMMAND [PARAMS] | ctrl_probe listen PORT SECONDS\n");
  return 2;
}
