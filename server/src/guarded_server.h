#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// cpp-httplib's server with the limits a server on a writer's machine needs and the library
// does not keep by itself: it times each read, not a whole request, so a client sending one
// byte a second would hold a worker for as long as it liked. Here each connection is read
// through a stream that gives a request head a deadline and a size limit; the library still
// parses every request and writes every response.
namespace loomwick::server {

struct ConnectionLimits {
  std::chrono::milliseconds requestTime{5000};    // to send a request's line and headers
  std::chrono::milliseconds keepAliveTime{5000};  // idle between two requests
  std::chrono::milliseconds writeTime{5000};      // for the client to take some of an answer
  std::size_t requestBytes = 16 * 1024;           // request line and headers together
  std::size_t requestsPerConnection = 1000;
};

// A fixed pool of threads, one connection each, that says when connections wait for a worker
// that no idle one will take.
class WorkerPool final : public httplib::TaskQueue {
 public:
  explicit WorkerPool(std::size_t workers);
  ~WorkerPool() override;
  void enqueue(std::function<void()> task) override;
  void shutdown() override;
  [[nodiscard]] bool connectionsWaiting() const { return m_waiting.load() > m_idle.load(); }

 private:
  void work();

  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<std::function<void()>> m_tasks;
  std::atomic<std::size_t> m_waiting{0};
  std::atomic<std::size_t> m_idle{0};
  bool m_shutdown = false;
  std::vector<std::thread> m_threads;
};

class GuardedServer : public httplib::Server {
 public:
  // Serves on a fixed pool of `workers` threads. A connection idle between two requests gives
  // its worker up at once when another connection waits for one, so that browsers keeping
  // connections open cannot take the whole pool.
  GuardedServer(ConnectionLimits limits, std::size_t workers);

  // After binding: the library listens with a backlog of 5, so that of 200 connections opened at
  // once most would wait for the client's second or third try, seconds later.
  void widenBacklog();

  // From a handler, on its worker thread: close the connection after this answer (one whose
  // request was not read to its end, say).
  static void closeAfterAnswer();

 private:
  bool process_and_close_socket(socket_t sock) override;

  ConnectionLimits m_limits;
  WorkerPool* m_pool = nullptr;  // owned by the library from listen to stop
};

}  // namespace loomwick::server
