#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Finds links in written pages that lead nowhere, before a site is published.
namespace loomwick::linkcheck {

struct BrokenLink {
  std::string page;    // the page's path relative to the output folder
  std::string target;  // the HREF or SRC value as written (entities decoded)
  std::string reason;  // e.g. "does not exist"
};

// Whether `reference` names a file relative to the page that holds it: it has no scheme
// ("http:", "mailto:"), does not start with "#" or "//", and is not empty.
[[nodiscard]] bool isLocalReference(std::string_view reference);

// Checks every HREF and SRC attribute of each page (a path relative to `outputFolder`) whose
// value is a local reference: the file it names, without its query and fragment and with
// %-escapes decoded, must exist, taken relative to the page (or to the output folder when it
// starts with "/"), and lie inside the output folder. Each page's broken links come once per
// target, in the order of the page; a page that cannot be read is reported as broken itself,
// with an empty target. When `linksChecked` is given, it receives how many local references the
// pages hold, for a front end to say what was checked.
[[nodiscard]] std::vector<BrokenLink> checkLinks(const std::filesystem::path& outputFolder,
                                                 const std::vector<std::string>& pages,
                                                 std::size_t* linksChecked = nullptr);

// The pages the index page `indexPage` (relative to `outputFolder`) links to that exist inside the
// folder, each once, in the index's order, as paths relative to the folder: the pages a run wrote,
// since a run lists each page it writes. Empty when the index cannot be read.
[[nodiscard]] std::vector<std::string> pagesListedBy(const std::filesystem::path& outputFolder,
                                                     const std::string& indexPage);

// The warning a front end shows: "the page 'a.htm' links to 'b.htm', which does not exist".
[[nodiscard]] std::string brokenLinkText(const BrokenLink& link);

}  // namespace loomwick::linkcheck
