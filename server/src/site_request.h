#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The parts of answering a request that need no socket: which file a path names, whether a Host
// header may be answered, and what a page's response holds.
namespace loomwick::server {

inline constexpr std::size_t kMaxPathLength = 1024;
inline constexpr std::size_t kMaxNameLength = 255;

enum class PathVerdict {
  Ok,
  BadRequest,  // a form no link of a site has: "..", a backslash, a control byte, too long
  NotFound,    // a hidden name: the manifest, a run's temporary files, any ".name"
};

struct SitePath {
  PathVerdict verdict = PathVerdict::BadRequest;
  std::vector<std::string> names;  // folder names, then the file's name; empty for the root
  bool endsInSlash = false;
};

// `decoded` is the request's path after its one percent-decoding. Empty names ("//") and "."
// fall away; nothing in the result can leave the folder it is resolved in.
[[nodiscard]] SitePath parseSitePath(std::string_view decoded);

// The names again as a path for a Location header, each byte outside the unreserved set
// percent-encoded, so that the header says only what the names say.
[[nodiscard]] std::string encodedPath(const std::vector<std::string>& names, bool trailingSlash);

// A Host header a page on another site cannot send through DNS rebinding: localhost, 127.0.0.1
// or [::1], with the port (without it only for port 80), letter case aside.
[[nodiscard]] bool isLoopbackHost(std::string_view host, std::uint16_t port);

[[nodiscard]] std::string_view contentTypeFor(std::string_view fileName);
[[nodiscard]] bool isPage(std::string_view fileName);

// The page with the live-reload script before its last "</body" (or at its end). `since` is the
// number of the last run event before the page was read: an event the page misses while it
// loads still reaches it.
[[nodiscard]] std::string withLiveReload(std::string_view page, std::uint64_t since);

}  // namespace loomwick::server
