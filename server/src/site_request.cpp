/*
 * Turns a request path into names that cannot climb out of the served folder, writes names back as
 * a percent-encoded path for redirects, checks that a Host header names a loopback host with the
 * server's port, picks a content type by extension, and puts the live-reload script into pages.
 * Every function is plain string work with no shared state. Letter case is folded for ASCII only,
 * with no use of the locale. The script listens on an event stream with the page's `since` number;
 * it reloads on a run without errors and otherwise lays the errors over the page.
 */
#include "site_request.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace loomwick::server {
namespace {

// Bytes below 0x20 and DEL count; bytes from 0x80 up, as in UTF-8 names, pass.
bool isControlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// Folds only A to Z, so the result is the same whatever locale is set.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
}

// The text after the last dot: "a.tar.gz" gives "gz", ".htaccess" gives "htaccess", and a name
// without a dot gives empty, which no entry of kContentTypes matches.
std::string_view extensionOf(std::string_view fileName) {
  const std::size_t dot = fileName.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : fileName.substr(dot + 1);
}

struct ContentType {
  std::string_view extension;
  std::string_view type;
};

// Searched in order with letter case folded, so "INDEX.HTML" gets the html type.
constexpr std::array kContentTypes{
    ContentType{"htm", "text/html; charset=utf-8"},
    ContentType{"html", "text/html; charset=utf-8"},
    ContentType{"css", "text/css; charset=utf-8"},
    ContentType{"js", "text/javascript; charset=utf-8"},
    ContentType{"mjs", "text/javascript; charset=utf-8"},
    ContentType{"txt", "text/plain; charset=utf-8"},
    ContentType{"md", "text/plain; charset=utf-8"},
    ContentType{"json", "application/json"},
    ContentType{"xml", "application/xml"},
    ContentType{"svg", "image/svg+xml"},
    ContentType{"png", "image/png"},
    ContentType{"jpg", "image/jpeg"},
    ContentType{"jpeg", "image/jpeg"},
    ContentType{"gif", "image/gif"},
    ContentType{"webp", "image/webp"},
    ContentType{"ico", "image/vnd.microsoft.icon"},
    ContentType{"pdf", "application/pdf"},
    ContentType{"woff", "font/woff"},
    ContentType{"woff2", "font/woff2"},
};

// Kept small and free of outside names: it runs in every page the writer opens.
constexpr std::string_view kLiveReloadStart = R"(<script>
(function () {
  var source = new EventSource("/.loomwick/events?since=)";
// The start and end are joined around the decimal `since`, so the number lands in the query of the
// EventSource URL.
constexpr std::string_view kLiveReloadEnd = R"(");
  source.addEventListener("run", function (event) {
    var news = JSON.parse(event.data);
    if (news.errors.length === 0) { location.reload(); return; }
    var box = document.getElementById("loomwick-errors") || document.createElement("pre");
    box.id = "loomwick-errors";
    box.setAttribute("style", "position:fixed;inset:0;margin:0;z-index:2147483647;overflow:auto;" +
      "background:#300;color:#fff;font:14px/1.5 monospace;padding:2em;white-space:pre-wrap");
    box.textContent = "The last run ended in errors; the page shows the site as it was.\n\n" +
      news.errors.join("\n");
    (document.body || document.documentElement).appendChild(box);
  });
})();
</script>
)";

}  // namespace

SitePath parseSitePath(std::string_view decoded) {
  SitePath path;
  // Any of these leaves the default verdict, BadRequest, with no names.
  if (decoded.empty() || decoded.front() != '/' || decoded.size() > kMaxPathLength) return path;
  if (std::any_of(
          decoded.begin(), decoded.end(), [](char c) { return c == '\\' || isControlByte(c); })) {
    return path;
  }
  bool hidden = false;
  // Going on while `at` equals the size reaches the last name. For "/a/b": "a" is taken at 1, `at`
  // becomes 3, "b" is taken up to 4, `at` becomes 5 and the loop ends. A trailing slash yields one
  // empty name, which is skipped.
  for (std::size_t at = 1; at <= decoded.size();) {
    std::size_t end = decoded.find('/', at);
    if (end == std::string_view::npos) end = decoded.size();
    const std::string_view name = decoded.substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == ".") continue;
    // A ".." anywhere rejects the whole path, and is never resolved by stepping up a folder.
    if (name == ".." || name.size() > kMaxNameLength) return SitePath{};
    // Checking goes on after a hidden name, so "/.x/.." is still BadRequest rather than NotFound.
    if (name.front() == '.') hidden = true;
    path.names.emplace_back(name);
  }
  path.endsInSlash = decoded.back() == '/';
  path.verdict = hidden ? PathVerdict::NotFound : PathVerdict::Ok;
  // A NotFound path names nothing that could be opened.
  if (hidden) path.names.clear();
  return path;
}

// Each name gets a leading slash: {"my docs"} with a trailing slash gives "/my%20docs/".
std::string encodedPath(const std::vector<std::string>& names, bool trailingSlash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const std::string& name : names) {
    encoded += '/';
    for (const char c : name) {
      const auto byte = static_cast<unsigned char>(c);
      // Every other byte becomes '%' and two uppercase hex digits, so a space is "%20" and the two
      // bytes of a UTF-8 "é" are "%C3%A9".
      if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
        encoded += c;
      } else {
        encoded += '%';
        encoded += kHex[byte >> 4];
        encoded += kHex[byte & 0xf];
      }
    }
  }
  // The root, with no names, still gives "/".
  if (trailingSlash || encoded.empty()) encoded += '/';
  return encoded;
}

// With port 8080, "LOCALHOST:8080" passes and a bare "localhost" does not; with port 80, both
// "localhost" and "localhost:80" pass.
bool isLoopbackHost(std::string_view host, std::uint16_t port) {
  const std::string withPort = ":" + std::to_string(port);
  for (const std::string_view name : {"localhost", "127.0.0.1", "[::1]"}) {
    if (equalsIgnoringCase(host, std::string(name) + withPort)) return true;
    if (port == 80 && equalsIgnoringCase(host, name)) return true;
  }
  return false;
}

std::string_view contentTypeFor(std::string_view fileName) {
  const std::string_view extension = extensionOf(fileName);
  for (const ContentType& entry : kContentTypes) {
    if (equalsIgnoringCase(extension, entry.extension)) return entry.type;
  }
  return "application/octet-stream";
}

bool isPage(std::string_view fileName) {
  const std::string_view extension = extensionOf(fileName);
  return equalsIgnoringCase(extension, "htm") || equalsIgnoringCase(extension, "html");
}

std::string withLiveReload(std::string_view page, std::uint64_t since) {
  std::size_t at = page.size();
  // Scans backward, so the last "</body" wins. A page shorter than six bytes skips the loop, and
  // the script goes at its end. Stopping at 6 keeps `k - 6` from wrapping.
  for (std::size_t k = page.size(); k >= 6; --k) {
    if (equalsIgnoringCase(page.substr(k - 6, 6), "</body")) {
      at = k - 6;
      break;
    }
  }
  std::string result;
  // The extra 20 bytes hold the decimal `since`, which has at most 20 digits.
  result.reserve(page.size() + kLiveReloadStart.size() + kLiveReloadEnd.size() + 20);
  result.append(page.substr(0, at));
  result.append(kLiveReloadStart);
  result.append(std::to_string(since));
  result.append(kLiveReloadEnd);
  result.append(page.substr(at));
  return result;
}

}  // namespace loomwick::server
