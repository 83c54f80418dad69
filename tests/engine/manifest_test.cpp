#include "loomwick/engine/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace loomwick::engine {
namespace {

TEST(ManifestText, KeepsAnyNameThroughARoundTrip) {
  Manifest manifest;
  const std::string names[] = {"index.html",
                               "lw a.htm",
                               "lw%41.htm",
                               std::string("lw\n\r\t\0x.htm", 11),
                               "lw\x7f\xff.htm",
                               "lw#1?.htm",
                               "%"};
  std::int64_t k = 1;
  for (const std::string& name : names) {
    ManifestEntry entry{{static_cast<std::uint64_t>(k), k * -7}, std::nullopt};
    // Every other page with its source: the input's name may hold anything, the title be empty.
    if (k % 2 == 0) entry.source = PageSource{name + " in", 3, k, 9, 0xFFFFFFFFFFFFFFFFu, ""};
    if (k % 4 == 1) entry.source = PageSource{"a.txt", 0, -1, 0, 0, "Title with = and %20 in it"};
    manifest[name] = entry;
    ++k;
  }
  const std::string text = manifestText(manifest);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
  EXPECT_EQ(parseManifest(text), manifest);
  EXPECT_EQ(parseManifest(manifestText({})), Manifest{});
}

TEST(ManifestText, RefusesWhatIsNotAWholeManifest) {
  const std::string_view damaged[] = {
      "",
      "loomwick manifest 2\n",
      "loomwick manifest 1",
      "loomwick manifest 1\nlwa.htm 1 2",
      "loomwick manifest 1\nlwa.htm 1\n",
      "loomwick manifest 1\nlwa.htm x 2\n",
      "loomwick manifest 1\nlwa.htm 1 2 3\n",
      "loomwick manifest 1\nlw%4.htm 1 2\n",
      "loomwick manifest 1\nlw%zz.htm 1 2\n",
      "loomwick manifest 1\n 1 2\n",
      "loomwick manifest 1\nlwa.htm 1 2 =a.txt 1 2 3 4\n",
      "loomwick manifest 1\nlwa.htm 1 2 a.txt 1 2 3 4 =title\n",
      "loomwick manifest 1\nlwa.htm 1 2 =a.txt 1 2 3 x =title\n",
      "loomwick manifest 1\nlwa.htm 1 2 =a.txt 1 2 3 4 title\n",
  };
  for (const std::string_view text : damaged) {
    EXPECT_EQ(parseManifest(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace loomwick::engine
