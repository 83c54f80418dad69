// A small HTTP load generator for bench/serve.sh: CONNECTIONS clients, each on its own thread,
// send GET requests for the given paths in turn over one kept-alive connection (a new one when
// the server closes it) for SECONDS, and the requests per second and the latency percentiles
// are printed as one line:  requests/s p50_ms p99_ms errors
//
//   loomwick_serve_load HOST PORT PATHS_FILE CONNECTIONS SECONDS [RATE]
//
// Without RATE each client sends its next request as soon as the last is answered, so the server
// is saturated and latency is mostly queueing (connections / throughput). With RATE each client
// sends RATE requests a second on a fixed schedule, as browsers of a few writers would, and a
// request's latency counts from when it was due, so a stalled server cannot hide its backlog.
//
// It reads only what it needs of a response: the status line, Content-Length and whether the
// server keeps the connection; a server without Content-Length is not supported.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Target {
  sockaddr_in address{};
  std::string host;
  std::vector<std::string> requests;  // whole request texts
};

int connectTo(const Target& target) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return -1;
  const int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(sock, reinterpret_cast<const sockaddr*>(&target.address), sizeof target.address) !=
      0) {
    ::close(sock);
    return -1;
  }
  return sock;
}

bool sendAll(int sock, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t sent = ::send(sock, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return text;
}

// Reads one response; false on a broken connection or a status other than 200. `keep` says
// whether the connection may carry the next request.
bool readResponse(int sock, std::string& buffer, bool& keep) {
  std::size_t headEnd = std::string::npos;
  char chunk[16384];
  while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t got = ::recv(sock, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
  const std::string head = lowered(buffer.substr(0, headEnd));
  const bool ok = head.rfind("http/1.1 200", 0) == 0 || head.rfind("http/1.0 200", 0) == 0;
  const std::size_t length_at = head.find("\r\ncontent-length:");
  if (length_at == std::string::npos) return false;
  const std::size_t length = std::strtoul(head.c_str() + length_at + 17, nullptr, 10);
  const bool http10 = head.rfind("http/1.0", 0) == 0;
  keep = head.find("\r\nconnection: close") == std::string::npos &&
         (!http10 || head.find("\r\nconnection: keep-alive") != std::string::npos);
  const std::size_t total = headEnd + 4 + length;
  while (buffer.size() < total) {
    const ssize_t got = ::recv(sock, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
  buffer.erase(0, total);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: %s HOST PORT PATHS_FILE CONNECTIONS SECONDS [RATE]\n", argv[0]);
    return 2;
  }
  Target target;
  target.host = std::string(argv[1]) + ":" + argv[2];
  target.address.sin_family = AF_INET;
  target.address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
  if (::inet_pton(AF_INET, argv[1], &target.address.sin_addr) != 1) return 2;
  std::ifstream paths(argv[3]);
  for (std::string path; std::getline(paths, path);) {
    if (!path.empty()) {
      target.requests.push_back("GET " + path + " HTTP/1.1\r\nHost: " + target.host + "\r\n\r\n");
    }
  }
  if (target.requests.empty()) return 2;
  const int connections = std::atoi(argv[4]);
  const auto duration = std::chrono::duration<double>(std::atof(argv[5]));
  const Clock::time_point begin = Clock::now();
  const Clock::time_point end = begin + std::chrono::duration_cast<Clock::duration>(duration);
  const double rate = argc == 7 ? std::atof(argv[6]) : 0.0;

  std::mutex mutex;
  std::vector<std::uint32_t> latencies;  // microseconds
  std::atomic<long> errors{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < connections; ++c) {
    clients.emplace_back([&, c] {
      std::vector<std::uint32_t> mine;
      std::string buffer;
      int sock = -1;
      for (std::size_t k = static_cast<std::size_t>(c), sent = 0; Clock::now() < end; ++k, ++sent) {
        Clock::time_point start = Clock::now();
        if (rate > 0) {
          // Clients start spread over one interval, so they do not all ask at the same instant.
          const double due =
              (static_cast<double>(sent) + static_cast<double>(c) / connections) / rate;
          start = begin +
                  std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(due));
          if (start >= end) break;
          std::this_thread::sleep_until(start);
        }
        if (sock < 0) {
          sock = connectTo(target);
          buffer.clear();
          if (sock < 0) {
            ++errors;
            continue;
          }
        }
        bool keep = false;
        const bool ok = sendAll(sock, target.requests[k % target.requests.size()]) &&
                        readResponse(sock, buffer, keep);
        if (ok) {
          mine.push_back(static_cast<std::uint32_t>(
              std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count()));
        } else {
          ++errors;
        }
        if (!ok || !keep) {
          ::close(sock);
          sock = -1;
        }
      }
      if (sock >= 0) ::close(sock);
      const std::scoped_lock lock(mutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  for (std::thread& client : clients) client.join();
  if (latencies.empty()) {
    std::printf("0 0 0 %ld\n", errors.load());
    return 1;
  }
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double share) {
    return latencies[std::min(
               latencies.size() - 1,
               static_cast<std::size_t>(share * static_cast<double>(latencies.size())))] /
           1000.0;
  };
  std::printf("%.0f %.3f %.3f %ld\n",
              static_cast<double>(latencies.size()) / duration.count(),
              at(0.50),
              at(0.99),
              errors.load());
  return 0;
}
