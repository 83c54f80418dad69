#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Serves a run's output folder over HTTP to the writer's own browser, and tells the open pages
// when a run has finished so that they reload or show the run's errors.
namespace loomwick::server {

inline constexpr std::uint16_t kFirstPort = 8080;
inline constexpr std::uint16_t kLastPort = 8099;

struct ServerOptions {
  std::filesystem::path folder;  // the output folder
  std::string indexPageName;     // what a folder's address answers with
  // An address to listen on. A loopback address also brings its sibling (127.0.0.1 and ::1), and
  // requests must then name a loopback host.
  std::string bind = "127.0.0.1";
  // nullopt: kFirstPort, or the next free one up to kLastPort; 0: any free port.
  std::optional<std::uint16_t> port;
};

// Listens from construction to stop() or destruction, on threads of its own. All members may be
// called from any thread.
class SiteServer {
 public:
  // Throws loomwick::Error naming the address and port when it cannot listen.
  explicit SiteServer(ServerOptions options);
  ~SiteServer();
  SiteServer(const SiteServer&) = delete;
  SiteServer& operator=(const SiteServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] std::string url() const;  // the site's root, e.g. "http://127.0.0.1:8080/"
  [[nodiscard]] bool loopbackOnly() const;

  void setIndexPageName(std::string name);
  // After each finished run, with the texts of its errors: the open pages reload when the output
  // folder changed or the errors went away, and show the errors over the page when there are any.
  void runFinished(std::vector<std::string> errors);
  // Ends the event streams, then waits for the requests in flight (bounded by their timeouts).
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// 127.0.0.0/8, ::1 and "localhost".
[[nodiscard]] bool isLoopbackAddress(const std::string& address);

}  // namespace loomwick::server
