#include "loomwick/server/site_server.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "event_hub.h"
#include "guarded_server.h"
#include "loomwick/engine/error.h"
#include "site_files.h"
#include "site_request.h"

namespace loomwick::server {
namespace {

namespace fs = std::filesystem;

// The size of each listener's pool. The event-stream cap applies to the one hub that all listeners
// share.
constexpr std::size_t kWorkers = 64;
// Event streams hold their worker while open; the rest of the pool stays for files.
constexpr unsigned kMaxEventStreams = 8;
// This path starts with a hidden name, so parseSitePath would return NotFound for it; `answer`
// matches it before any file lookup.
constexpr std::string_view kEventsPath = "/.loomwick/events";
// A comment this often tells a stream whose browser went away that it may end.
constexpr std::chrono::milliseconds kEventStreamPing{15000};
// Pages up to this size get the live-reload script; other files up to it are read whole, and
// larger ones are sent a piece at a time.
constexpr off_t kWholeFileLimit = 8 * 1024 * 1024;
// The most one content-provider call reads, whatever length the library asks for.
constexpr std::size_t kPieceSize = 64 * 1024;

void answerPlain(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_content(std::string(text) + "\n", "text/plain; charset=utf-8");
}

// The address a sibling listener takes beside a loopback one, so that "localhost" works
// whichever of the two the browser tries first.
std::string siblingOf(const std::string& address) {
  if (address == "127.0.0.1") return "::1";
  if (address == "::1") return "127.0.0.1";
  // Any other address, loopback or not, gets no second listener.
  return {};
}

// An IPv6 literal needs brackets in a URL: "::1" gives "[::1]".
std::string hostInUrl(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

}  // namespace

bool isLoopbackAddress(const std::string& address) {
  if (address == "localhost" || address == "::1") return true;
  in_addr ip{};
  return ::inet_pton(AF_INET, address.c_str(), &ip) == 1 && (ntohl(ip.s_addr) >> 24) == 127;
}

// The state behind SiteServer. `options`, `address`, `loopback`, `port` and `listeners` are set in
// start() before any listener thread runs, and are only read after that.
struct SiteServer::Impl {
  struct Listener {
    // Each listener has its own pool of kWorkers threads.
    GuardedServer http{ConnectionLimits{}, kWorkers};
    std::thread thread;
  };

  ServerOptions options;
  std::string address;
  bool loopback = false;
  // Set by the first successful bind and passed to the second listener; isLoopbackHost needs this
  // port in a Host header.
  std::uint16_t port = 0;
  std::vector<std::unique_ptr<Listener>> listeners;
  EventHub hub{kMaxEventStreams};
  mutable std::mutex mutex;  // guards the members below
  std::string indexPageName;
  // The folder's fingerprint at start or after the last run.
  std::uint64_t fingerprint = 0;
  // Whether the last published event carried errors, so that a clean run after it is still
  // announced.
  bool errorsShown = false;
  bool stopped = false;

  std::string currentIndexPageName() const {
    const std::scoped_lock lock(mutex);
    return indexPageName;
  }

  httplib::Server::HandlerResponse answer(const httplib::Request& req, httplib::Response& res);
  void serveFile(const httplib::Request& req, httplib::Response& res);
  void serveEvents(const httplib::Request& req, httplib::Response& res);
  std::unique_ptr<Listener> listenOn(const std::string& host, std::uint16_t wanted, bool required);
  void start();
};

httplib::Server::HandlerResponse SiteServer::Impl::answer(const httplib::Request& req,
                                                          httplib::Response& res) {
  using Handled = httplib::Server::HandlerResponse;
  if (req.method != "GET" && req.method != "HEAD") {
    // Whatever body came with it stays unread, so the connection cannot carry another request.
    GuardedServer::closeAfterAnswer();
    res.set_header("Allow", "GET, HEAD");
    res.set_header("Connection", "close");
    answerPlain(res, 405, "method not allowed");
    return Handled::Handled;
  }
  // Checked only when the server is bound to loopback; a 403 keeps the connection, since nothing
  // is left unread.
  if (loopback && !isLoopbackHost(req.get_header_value("Host"), port)) {
    answerPlain(res, 403, "this server answers only requests for localhost");
    return Handled::Handled;
  }
  // Either header announces a body, which would stay unread and be parsed as the next request; so
  // the connection is closed.
  if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
    GuardedServer::closeAfterAnswer();
    res.set_header("Connection", "close");
    answerPlain(res, 400, "a request here has no body");
    return Handled::Handled;
  }
  if (req.path == kEventsPath) {
    serveEvents(req, res);
  } else {
    serveFile(req, res);
  }
  return Handled::Handled;
}

void SiteServer::Impl::serveFile(const httplib::Request& req, httplib::Response& res) {
  const SitePath path = parseSitePath(req.path);
  if (path.verdict == PathVerdict::BadRequest) return answerPlain(res, 400, "bad request");
  if (path.verdict == PathVerdict::NotFound) return answerPlain(res, 404, "not found");
  OpenedFile file = openBeneath(options.folder, path.names);
  // The file name decides the content type. For a folder, it is replaced by the index page name
  // below.
  std::string name = path.names.empty() ? std::string() : path.names.back();
  if (file.kind == FileKind::Folder) {
    // Without the slash, the index page's relative links would resolve one folder up.
    if (!path.names.empty() && !path.endsInSlash) {
      res.set_redirect(encodedPath(path.names, true), 301);
      return;
    }
    // Read under the mutex, because setIndexPageName may change it from another thread.
    name = currentIndexPageName();
    // openInFolder refuses a name holding '/', so the index page must lie directly in the
    // requested folder.
    file = openInFolder(file.fd.get(), name);
  }
  if (file.kind != FileKind::File) return answerPlain(res, 404, "not found");
  const std::string type(contentTypeFor(name));
  // Taken before the page is read: a run that ends meanwhile then still reloads it.
  const std::uint64_t since = hub.sequence();
  // `size` comes from fstat when the file was opened. If the file shrank since then, readWhole
  // returns what remains; a failed read of a non-empty file gives a 404.
  if (file.size <= kWholeFileLimit) {
    std::string bytes;
    if (!readWhole(file.fd.get(), file.size, bytes)) return answerPlain(res, 404, "not found");
    // Pages larger than kWholeFileLimit take the content-provider path below, so they are sent
    // without the live-reload script.
    res.set_content(isPage(name) ? withLiveReload(bytes, since) : std::move(bytes), type);
    return;
  }
  // The descriptor moves into a shared owner held by the provider, so it stays open after this
  // function returns, for as long as the library keeps the provider.
  auto shared = std::make_shared<Fd>(std::move(file.fd));
  res.set_content_provider(
      static_cast<std::size_t>(file.size),
      type,
      [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // When the library asks for 200 KB, one call reads 64 KB and sends what it got; the rest
        // is asked for at a later offset.
        std::string piece(std::min(length, kPieceSize), '\0');
        const ssize_t got =
            ::pread(shared->get(), piece.data(), piece.size(), static_cast<off_t>(offset));
        // A file that shrank, or a failed read, returns false, which ends the response.
        if (got <= 0) return false;
        return sink.write(piece.data(), static_cast<std::size_t>(got));
      });
}

void SiteServer::Impl::serveEvents(const httplib::Request& req, httplib::Response& res) {
  // The hub decides whether another stream may open; when it declines, the page gets a 503 instead
  // of holding a worker.
  if (!hub.openStream()) return answerPlain(res, 503, "too many pages are listening");
  // A reconnecting stream names the last event it had; a new one, the page's own number.
  std::string lastId = req.get_header_value("Last-Event-ID");
  if (lastId.empty()) lastId = req.get_param_value("since");
  std::uint64_t lastSeen = 0;
  // Digits must start the value: "12x" gives 12, while "x", empty text or a number above the
  // 64-bit range gives no last-seen number.
  const bool hasLastSeen =
      !lastId.empty() &&
      std::from_chars(lastId.data(), lastId.data() + lastId.size(), lastSeen).ec == std::errc();
  struct StreamState {
    bool greeted = false;
    std::uint64_t seen = 0;
  };
  // The provider is called again and again on the worker. This state records whether the greeting
  // has gone out and the sequence number of the last event sent.
  auto state = std::make_shared<StreamState>();
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, state, lastSeen, hasLastSeen](std::size_t, httplib::DataSink& sink) {
        EventHub::Next next;
        if (!state->greeted) {
          state->greeted = true;
          next = hub.greeting(lastSeen, hasLastSeen);
          // The browser's EventSource is told to reconnect one second after a dropped stream.
          next.text = "retry: 1000\n\n" + next.text;
        } else {
          next = hub.nextAfter(state->seen, kEventStreamPing);
          // After a full ping interval with no event, a bare SSE comment is written; to a browser
          // that has gone, the write fails and the stream ends.
          if (next.text.empty()) next.text = ":\n\n";
        }
        // Once the hub stops, the chunked response is closed properly, so the worker is freed for
        // shutdown.
        if (next.stopped) {
          sink.done();
          return true;
        }
        state->seen = next.sequence;
        return sink.write(next.text.data(), next.text.size());
      },
      [this](bool) { hub.closeStream(); });
}

std::unique_ptr<SiteServer::Impl::Listener> SiteServer::Impl::listenOn(const std::string& host,
                                                                       std::uint16_t wanted,
                                                                       bool required) {
  auto listener = std::make_unique<Listener>();
  httplib::Server& http = listener->http;
  http.set_default_headers({{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-cache"}});
  http.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return answer(req, res); });
  http.set_exception_handler([](const httplib::Request&,
                                httplib::Response& res,
                                std::exception_ptr) { answerPlain(res, 500, "internal error"); });
  // Allows no body bytes for any request whose body the library reads.
  http.set_payload_max_length(0);
  // The library's default adds SO_REUSEPORT, with which a second server of the same user would
  // share a port taken already, and get half of its connections.
  http.set_socket_options([](socket_t sock) {
    const int on = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });
  bool bound = false;
  // With no port option, the first free port from kFirstPort to kLastPort is taken; with port 0,
  // the system picks one; otherwise only the port named is tried. The second listener is called
  // with the first listener's port, so it takes the third branch.
  if (wanted == 0 && !options.port) {
    for (std::uint16_t candidate = kFirstPort; !bound && candidate <= kLastPort; ++candidate) {
      bound = http.bind_to_port(host, candidate);
      if (bound) port = candidate;
    }
  } else if (wanted == 0) {
    const int any = http.bind_to_any_port(host);
    bound = any > 0;
    if (bound) port = static_cast<std::uint16_t>(any);
  } else {
    bound = http.bind_to_port(host, wanted);
    if (bound) port = wanted;
  }
  // The backlog can be widened only once a bound socket exists.
  if (bound) listener->http.widenBacklog();
  if (!bound) {
    // A second listener that cannot bind is left out without an error.
    if (!required) return nullptr;
    const std::string ports =
        wanted != 0 || options.port
            ? "port " + std::to_string(wanted)
            : "any port from " + std::to_string(kFirstPort) + " to " + std::to_string(kLastPort);
    throw Error("cannot listen on " + host + " " + ports +
                ": the port is taken or the address is not this machine's");
  }
  return listener;
}

void SiteServer::Impl::start() {
  address = options.bind == "localhost" ? std::string("127.0.0.1") : options.bind;
  loopback = isLoopbackAddress(address);
  const std::uint16_t wanted = options.port.value_or(0);
  // A failure to bind here throws, so the constructor fails before any thread starts.
  listeners.push_back(listenOn(address, wanted, true));
  if (const std::string sibling = siblingOf(address); !sibling.empty()) {
    // Best effort: a machine without IPv6 still serves on 127.0.0.1.
    if (auto second = listenOn(sibling, port, false)) {
      listeners.push_back(std::move(second));
    }
  }
  // Taken before serving starts, so the first runFinished compares against the folder as it was at
  // start.
  fingerprint = folderFingerprint(options.folder);
  for (auto& listener : listeners) {
    // The reference stays valid because each Listener lives on the heap; moving the unique_ptr
    // into the vector does not move it.
    listener->thread = std::thread([&http = listener->http] { http.listen_after_bind(); });
  }
}

SiteServer::SiteServer(ServerOptions options) : m_impl(std::make_unique<Impl>()) {
  m_impl->options = std::move(options);
  m_impl->indexPageName = m_impl->options.indexPageName;
  m_impl->start();
}

SiteServer::~SiteServer() { stop(); }

std::uint16_t SiteServer::port() const { return m_impl->port; }

std::string SiteServer::url() const {
  return "http://" + hostInUrl(m_impl->address) + ":" + std::to_string(m_impl->port) + "/";
}

bool SiteServer::loopbackOnly() const { return m_impl->loopback; }

void SiteServer::setIndexPageName(std::string name) {
  const std::scoped_lock lock(m_impl->mutex);
  m_impl->indexPageName = std::move(name);
}

void SiteServer::runFinished(std::vector<std::string> errors) {
  // Computed outside the lock, since walking the tree may take a while. Unchanged with no errors
  // and errorsShown false: nothing is sent. Unchanged, no errors, errorsShown true: an event is
  // sent with changed false and no errors, and the page reloads.
  const std::uint64_t now = folderFingerprint(m_impl->options.folder);
  bool changed = false;
  {
    const std::scoped_lock lock(m_impl->mutex);
    changed = now != m_impl->fingerprint;
    m_impl->fingerprint = now;
    // Pages showing errors must hear that they went, even when no page changed.
    if (!changed && errors.empty() && !m_impl->errorsShown) return;
    m_impl->errorsShown = !errors.empty();
  }
  const nlohmann::json news{{"changed", changed}, {"errors", errors}};
  // An error message that is not valid UTF-8 has its bad bytes replaced instead of making dump
  // throw.
  m_impl->hub.publish(news.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                      !errors.empty());
}

void SiteServer::stop() {
  {
    const std::scoped_lock lock(m_impl->mutex);
    // Makes a second call, such as the destructor's after an explicit stop, do nothing.
    if (m_impl->stopped) return;
    m_impl->stopped = true;
  }
  // The hub stops first, so streams that hold workers while they wait get `stopped` and end before
  // the listeners shut down.
  m_impl->hub.stop();
  // Every listener is told to stop before any thread is joined.
  for (auto& listener : m_impl->listeners) listener->http.stop();
  for (auto& listener : m_impl->listeners) {
    if (listener->thread.joinable()) listener->thread.join();
  }
}

}  // namespace loomwick::server
