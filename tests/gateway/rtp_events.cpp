// A far end's ear for keypad tones: listens for RTP on 127.0.0.1:PORT and
// prints each telephone event (RFC 2833/4733) once, as "event 5", until
// SECONDS have passed. End-to-end tests point a SIP peer's audio here.
// Each run of packets (none more than 200 ms apart) is told once it ends,
// as "rtp FIRST LAST PACKETS" with the times in seconds since the epoch:
// when the far end heard something.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: rtp_events PORT PAYLOAD_TYPE SECONDS\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int payloadType = std::atoi(argv[2]);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("rtp_events");
    return 1;
  }
  std::printf("listening on %d\n", port);
  std::fflush(stdout);
  uint32_t lastTimestamp = 0;
  bool seen = false;
  unsigned packets = 0;
  double runFirst = 0, runLast = 0;
  unsigned runPackets = 0;
  auto now = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  auto endRun = [&] {
    if (runPackets != 0) std::printf("rtp %.6f %.6f %u\n", runFirst, runLast, runPackets);
    std::fflush(stdout);
    runPackets = 0;
  };
  while (std::chrono::steady_clock::now() < end) {
    if (runPackets != 0 && now() - runLast > 0.2) endRun();
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    uint8_t b[2048];
    const ssize_t n = recv(fd, b, sizeof b, 0);
    if (n < 12 || (b[0] >> 6) != 2) continue;
    ++packets;
    runLast = now();
    if (runPackets++ == 0) runFirst = runLast;
    if ((b[1] & 0x7F) != payloadType) continue;
    const size_t header = 12 + 4 * static_cast<size_t>(b[0] & 0x0F);
    if (static_cast<size_t>(n) < header + 4) continue;
    const uint32_t timestamp = static_cast<uint32_t>(b[4]) << 24 | b[5] << 16 | b[6] << 8 | b[7];
    // One event is sent in several packets of the same timestamp.
    if (seen && timestamp == lastTimestamp) continue;
    seen = true;
    lastTimestamp = timestamp;
    const unsigned event = b[header];
    const char digit = event <= 9 ? static_cast<char>('0' + event) : event == 10 ? '*' : event == 11 ? '#' : '?';
    std::printf("event %c\n", digit);
    std::fflush(stdout);
  }
  endRun();
  std::printf("%u packets\n", packets);
  close(fd);
  return 0;
}
