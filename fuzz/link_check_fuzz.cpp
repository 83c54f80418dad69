// The link check on arbitrary bytes as a page: it reports only local links, each once, for the
// page it read, and the pages an index lists are existing files inside the output folder, never
// the index itself and never a file beside the folder, however the links are spelt.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "loomwick/linkcheck/link_check.h"
#include "loomwick/testing/files.h"

namespace {

namespace fs = std::filesystem;
namespace linkcheck = loomwick::linkcheck;
using loomwick::testing::TemporaryFolder;
using loomwick::testing::writeFile;

// A site of three pages, and a page beside it that no link may reach: made once per process and
// removed when it ends.
struct Site {
  Site() {
    writeFile(root / "a.htm", "a");
    writeFile(root / "sub" / "b.htm", "b");
    writeFile(folder / "beside.htm", "outside");
  }
  const TemporaryFolder folder;
  const fs::path root = folder / "site";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Site site;
  const fs::path& root = site.root;
  writeFile(root / "index.html", std::string_view(reinterpret_cast<const char*>(data), size));

  std::set<std::string> targets;
  for (const linkcheck::BrokenLink& link : linkcheck::checkLinks(root, {"index.html"})) {
    FUZZ_CHECK(link.page == "index.html", link.page);
    if (link.target.empty()) {  // a page the check gives up on, and only that
      FUZZ_CHECK(link.reason.ends_with("; its links are not checked"), link.reason);
      FUZZ_CHECK(targets.empty() && targets.insert("").second, link.reason);
      continue;
    }
    FUZZ_CHECK(linkcheck::isLocalReference(link.target), link.target);
    FUZZ_CHECK(targets.insert(link.target).second, link.target);
    FUZZ_CHECK(link.reason == "which does not exist" ||
                   link.reason == "which lies outside the output folder",
               link.reason);
  }

  std::set<std::string> listed;
  for (const std::string& page : linkcheck::pagesListedBy(root, "index.html")) {
    const fs::path path(page);
    FUZZ_CHECK(path.is_relative() && !path.empty() && *path.begin() != "..", page);
    FUZZ_CHECK(page != "index.html", page);
    FUZZ_CHECK(fs::is_regular_file(root / path), page);
    FUZZ_CHECK(listed.insert(page).second, page);
  }
  return 0;
}
