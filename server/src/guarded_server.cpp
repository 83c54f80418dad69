#include "guarded_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "site_files.h"

namespace loomwick::server {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How soon a connection waiting for its next request notices that the server stops.
constexpr milliseconds kStopCheck{100};

thread_local bool t_closeAfterAnswer = false;

// True when `events` came before the timeout (an error or hang-up counts: the next call says it).
bool waitFor(int sock, short events, milliseconds timeout) {
  pollfd one{sock, events, 0};
  const auto until = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(until - Clock::now());
    const int ready = ::poll(&one, 1, static_cast<int>(std::max(left, milliseconds(0)).count()));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

void addressOf(int sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(sock, raw, &length) : ::getsockname(sock, raw, &length)) != 0) return;
  std::array<char, NI_MAXHOST> host{};
  std::array<char, NI_MAXSERV> service{};
  if (::getnameinfo(raw,
                    length,
                    host.data(),
                    host.size(),
                    service.data(),
                    service.size(),
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host.data();
    port = std::atoi(service.data());
  }
}

// One connection's socket as cpp-httplib reads and writes it. Reads come from a buffer, since
// the library reads a request a byte at a time; a request that outruns its deadline or its size
// limit reads as an error, which ends the connection.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int sock, const ConnectionLimits& limits) : m_sock(sock), m_limits(limits) {}

  // Waits for the next request, until `giveUp` says so or the keep-alive time has passed.
  template <typename GiveUp>
  bool waitForRequest(GiveUp giveUp) {
    if (m_begin < m_end) return true;
    const auto until = Clock::now() + m_limits.keepAliveTime;
    while (!giveUp()) {
      const auto left = std::chrono::ceil<milliseconds>(until - Clock::now());
      if (left <= milliseconds(0)) return false;
      if (waitFor(m_sock, POLLIN, std::min(left, kStopCheck))) return true;
    }
    return false;
  }

  void startRequest() {
    m_deadline = Clock::now() + m_limits.requestTime;
    m_requestBytes = 0;
  }
  [[nodiscard]] bool overran() const { return m_overran; }

  bool is_readable() const override {
    return m_begin < m_end || waitFor(m_sock, POLLIN, timeLeft());
  }
  bool is_writable() const override { return waitFor(m_sock, POLLOUT, m_limits.writeTime); }

  ssize_t read(char* ptr, size_t size) override {
    if (m_requestBytes >= m_limits.requestBytes) return overrun();
    if (m_begin == m_end) {
      if (!waitFor(m_sock, POLLIN, timeLeft())) return overrun();
      ssize_t got = 0;
      do {
        got = ::recv(m_sock, m_buffer.data(), m_buffer.size(), 0);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) return got;
      m_begin = 0;
      m_end = static_cast<std::size_t>(got);
    }
    const std::size_t count =
        std::min({size, m_end - m_begin, m_limits.requestBytes - m_requestBytes});
    std::copy_n(m_buffer.data() + m_begin, count, ptr);
    m_begin += count;
    m_requestBytes += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!waitFor(m_sock, POLLOUT, m_limits.writeTime)) return -1;
    ssize_t sent = 0;
    do {
      sent = ::send(m_sock, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    addressOf(m_sock, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    addressOf(m_sock, false, ip, port);
  }
  socket_t socket() const override { return m_sock; }

 private:
  milliseconds timeLeft() const {
    return std::max(milliseconds(0), std::chrono::ceil<milliseconds>(m_deadline - Clock::now()));
  }
  ssize_t overrun() {
    m_overran = true;
    return -1;
  }

  int m_sock;
  const ConnectionLimits& m_limits;
  Clock::time_point m_deadline = Clock::now();
  std::size_t m_requestBytes = 0;
  bool m_overran = false;
  std::array<char, 4096> m_buffer{};
  std::size_t m_begin = 0;
  std::size_t m_end = 0;
};

}  // namespace

WorkerPool::WorkerPool(std::size_t workers) {
  for (std::size_t k = 0; k < workers; ++k) m_threads.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::enqueue(std::function<void()> task) {
  {
    const std::scoped_lock lock(m_mutex);
    m_tasks.push_back(std::move(task));
    ++m_waiting;
  }
  m_ready.notify_one();
}

void WorkerPool::shutdown() {
  {
    const std::scoped_lock lock(m_mutex);
    m_shutdown = true;
  }
  m_ready.notify_all();
  for (std::thread& thread : m_threads) {
    if (thread.joinable()) thread.join();
  }
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(m_mutex);
      ++m_idle;
      m_ready.wait(lock, [this] { return m_shutdown || !m_tasks.empty(); });
      --m_idle;
      // Connections accepted before the stop are still answered (or closed), never leaked.
      if (m_tasks.empty()) return;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
      --m_waiting;
    }
    task();
  }
}

GuardedServer::GuardedServer(ConnectionLimits limits, std::size_t workers) : m_limits(limits) {
  new_task_queue = [this, workers] {
    auto* pool = new WorkerPool(workers);
    m_pool = pool;
    return pool;
  };
  // What the library says in its Keep-Alive header.
  set_keep_alive_max_count(m_limits.requestsPerConnection);
  set_keep_alive_timeout(std::chrono::ceil<std::chrono::seconds>(m_limits.keepAliveTime).count());
}

void GuardedServer::widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }

void GuardedServer::closeAfterAnswer() { t_closeAfterAnswer = true; }

bool GuardedServer::process_and_close_socket(socket_t sock) {
  const Fd owned(sock);
  // A response's head and body go out in separate writes: without this the second would wait
  // for the client's delayed acknowledgement.
  const int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ConnectionStream stream(sock, m_limits);
  bool answered = false;
  for (std::size_t left = m_limits.requestsPerConnection; left > 0; --left) {
    const bool first = left == m_limits.requestsPerConnection;
    if (!stream.waitForRequest([&] {
          return svr_sock_ == INVALID_SOCKET || (!first && m_pool->connectionsWaiting());
        })) {
      break;
    }
    stream.startRequest();
    t_closeAfterAnswer = false;
    bool closed = false;
    answered = process_request(stream, left == 1, closed, nullptr);
    if (!answered || closed || t_closeAfterAnswer || stream.overran()) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  return answered;
}

}  // namespace loomwick::server
