/*
 * Exercises the manifest's line-based text form, in which names and titles are percent-encoded and
 * a source is marked by a leading "=". parseManifest reads it and manifestText writes it, and the
 * two must round-trip. Version 1 text lacks change times; it is still read and is written back as
 * version 2 with zeros, and stillAsRecorded and sourceUnchanged are checked against such zeros.
 * Entries stay sorted by name with the last set winning, and damaged text yields nullopt.
 * rulesHash must move with every rule field and with the input folder and separator.
 */
#include "loomwick/engine/detail/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
    std::optional<RecordedSource> source;
    // Every other page with its source: the input's name may hold anything, the title be empty.
    const std::string input = name + " in";
    if (k % 2 == 0) source = RecordedSource{input, 3, k, k + 1, 9, 0xFFFFFFFFFFFFFFFFu, ""};
    // With k running from 1 to 7, entries 2, 4 and 6 get a source whose input name is taken from
    // the page name. Entries 1 and 5 get a source whose title holds "=" and "%20", and entries 3
    // and 7 get none.
    if (k % 4 == 1) {
      source = RecordedSource{"a.txt", 0, -1, 0, 0, 0, "Title with = and %20 in it"};
    }
    // The second written number is negative for every k, so signed numbers must round-trip too.
    manifest.set(name, {static_cast<std::uint64_t>(k), k * -7, k * 11}, source);
    ++k;
  }
  const std::string text = manifestText(manifest);
  // One header line plus one line per name, so seven names give eight newlines and no encoded name
  // or title may carry a raw newline.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
  EXPECT_EQ(parseManifest(text), manifest);
  // An empty manifest is just the header, and it must parse back to an empty one.
  EXPECT_EQ(parseManifest(manifestText({})), Manifest{});
}

// The text form, byte for byte: a manifest left unchanged is written back as it was.
TEST(ManifestText, ReadsAndWritesTheFormatAsItIs) {
  // "%20" stands for a space and "%25" for a percent sign, so "=Project%20plan%2050" decodes to
  // "Project plan 50". A lone "=" is an empty title.
  const std::string text =
      "loomwick manifest 2\n"
      "index.html 95555 1797197938676522456 1797197938676522457\n"
      "lw%20a%25.htm 7 -3 5 =%20a%25.txt 5 1797194336797831823 1797194336797831824 11255887 "
      "8668272161912837292 =Project%20plan%2050\n"
      "lwb.htm 11099 1797197938540522450 1797197938540522451 =b.txt 10444 1 2 3 4 =\n";
  const auto manifest = parseManifest(text);
  ASSERT_TRUE(manifest.has_value());
  ASSERT_EQ(manifest->size(), 3u);
  const ManifestEntry* odd = manifest->find("lw a%.htm");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->written, (WrittenFile{7, -3, 5}));
  EXPECT_EQ(odd->source,
            (RecordedSource{" a%.txt",
                            5,
                            1797194336797831823,
                            1797194336797831824,
                            11255887,
                            8668272161912837292u,
                            "Project plan 50"}));
  EXPECT_EQ(manifest->find("index.html")->source, std::nullopt);
  EXPECT_EQ(manifest->find("lwb.htm")->source->title, "");
  EXPECT_EQ(manifest->find("lwc.htm"), nullptr);
  // Writing back gives the same bytes, so the writer picks exactly the escapes this text uses.
  EXPECT_EQ(manifestText(*manifest), text);

  // Numbers at the ends of their ranges.
  const auto extremes = parseManifest(
      "loomwick manifest 2\nlwa.htm 18446744073709551615 -9223372036854775808 "
      "9223372036854775807 =a 0 9223372036854775807 -9223372036854775808 18446744073709551615 0 "
      "=\nlwb.htm 0 -0 0\n");
  ASSERT_TRUE(extremes.has_value());
  EXPECT_EQ(extremes->find("lwa.htm")->written,
            (WrittenFile{18446744073709551615u,
                         std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max()}));
  EXPECT_EQ(extremes->find("lwa.htm")->source->modifiedNs,
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(extremes->find("lwa.htm")->source->changedNs, std::numeric_limits<std::int64_t>::min());
  // "-0" is accepted as zero in a signed field.
  EXPECT_EQ(extremes->find("lwb.htm")->written, (WrittenFile{0, 0, 0}));
}

// A manifest an earlier version wrote has no change times: it is read, not taken as damaged, and
// written back in this version's form with none recorded. Its pages still count as Loomwick's
// by size and modification time (--clean may remove them), but no input of it counts as
// unchanged, so an incremental run makes every page again.
TEST(ManifestText, FirstVersionHasNoChangeTimesAndReusesNothing) {
  const auto manifest = parseManifest(
      "loomwick manifest 1\n"
      "index.html 95555 1797197938676522456\n"
      "lw%20a%25.htm 7 -3 =%20a%25.txt 5 1797194336797831823 11255887 8668272161912837292 "
      "=Project%20plan%2050\n");
  ASSERT_TRUE(manifest.has_value());
  const ManifestEntry* odd = manifest->find("lw a%.htm");
  ASSERT_NE(odd, nullptr);
  // The missing third number reads as zero.
  EXPECT_EQ(odd->written, (WrittenFile{7, -3, 0}));
  EXPECT_EQ(odd->source,
            (RecordedSource{" a%.txt",
                            5,
                            1797194336797831823,
                            0,
                            11255887,
                            8668272161912837292u,
                            "Project plan 50"}));
  // Written back with a zero for each missing change time, in the page and in the source alike.
  EXPECT_EQ(manifestText(*manifest),
            "loomwick manifest 2\n"
            "index.html 95555 1797197938676522456 0\n"
            "lw%20a%25.htm 7 -3 0 =%20a%25.txt 5 1797194336797831823 0 11255887 "
            "8668272161912837292 =Project%20plan%2050\n");

  // A recorded zero here does not stop a page now at {7, -3, 42} from matching, while a recorded
  // 41 does.
  EXPECT_TRUE(stillAsRecorded({7, -3, 42}, odd->written));
  EXPECT_FALSE(stillAsRecorded({7, -3, 42}, {7, -3, 41}));
  EXPECT_FALSE(stillAsRecorded({7, -2, 42}, odd->written));
  SourceStamp now{5, 1797194336797831823, 99, 11255887, true};
  // The source recorded with a zero change time does not count as unchanged, even though its other
  // numbers match.
  EXPECT_FALSE(sourceUnchanged(now, " a%.txt", *odd->source));
  RecordedSource recorded = *odd->source;
  recorded.changedNs = 99;
  // Once the recorded change time equals the 99 now seen, the source counts as unchanged.
  EXPECT_TRUE(sourceUnchanged(now, " a%.txt", recorded));
  now.changedNs = 100;  // the content put back under the old time: only the change time says so
  EXPECT_FALSE(sourceUnchanged(now, " a%.txt", recorded));
}

// Entries may be set in any order and again: they come out sorted by name bytes, the entry set
// last for a name winning, as a parsed manifest's do when a name is listed twice.
TEST(ManifestEntries, AreSortedWithTheLastSetWinning) {
  Manifest manifest;
  manifest.set("lwb.htm", {1, 1});
  manifest.set("lwa.htm", {2, 2});
  manifest.set("lw\xff.htm", {3, 3});
  manifest.set("lwb.htm", {4, 4}, RecordedSource{"b.txt", 1, 2, 3, 4, 5, "B"});
  manifest.set("index.html", {5, 5});
  std::vector<std::string> names;
  // Names come out in byte order: "lw\xff.htm" sorts after "lwb.htm" because the byte 0xFF
  // compares above every ASCII letter.
  for (const ManifestEntry& entry : manifest.entries()) names.emplace_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"index.html", "lwa.htm", "lwb.htm", "lw\xff.htm"}));
  // The last set for lwb.htm replaced both the written numbers and the source.
  EXPECT_EQ(manifest.find("lwb.htm")->written, (WrittenFile{4, 4}));
  EXPECT_EQ(manifest.find("lwb.htm")->source->title, "B");

  // Many out of order, each name twice.
  Manifest reversed;
  for (int round = 0; round < 2; ++round) {
    for (int i = 30; i > 0; --i) {
      reversed.set("lw" + std::to_string(i) + ".htm", {static_cast<std::uint64_t>(i), round});
    }
  }
  // Sixty sets over thirty names leave thirty entries, each holding the second round's value, as
  // checked below.
  ASSERT_EQ(reversed.size(), 30u);
  // Ordered by plain string comparison, so "lw10.htm" comes before "lw2.htm".
  EXPECT_TRUE(std::is_sorted(reversed.entries().begin(),
                             reversed.entries().end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
  for (const ManifestEntry& entry : reversed.entries()) EXPECT_EQ(entry.written.modifiedNs, 1);

  // Parsed text follows the same rule: lwb.htm, listed twice, keeps its later 3 3, and lwa.htm
  // moves first.
  const auto parsed = parseManifest("loomwick manifest 1\nlwb.htm 1 1\nlwa.htm 2 2\nlwb.htm 3 3\n");
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ(parsed->entries()[0].name, "lwa.htm");
  EXPECT_EQ(parsed->find("lwb.htm")->written, (WrittenFile{3, 3}));
}

TEST(ManifestText, RefusesWhatIsNotAWholeManifest) {
  // Refused cases: an unknown version, and too few or too many numbers for the version given (two
  // written and four source numbers in version 1, three and five in version 2). Also refused are a
  // missing final newline, bad or incomplete percent escapes, an empty name, a missing "=" before
  // the source name or title, a missing title, numbers out of range, and signs where a field takes
  // none.
  const std::string_view damaged[] = {
      "",
      "loomwick manifest 3\n",
      "loomwick manifest 2\nlwa.htm 1 2\n",
      "loomwick manifest 2\nlwa.htm 1 2 3 =a.txt 1 2 3 4 =title\n",
      "loomwick manifest 2\nlwa.htm 1 2 3 =a.txt 1 2 3 4 5 6 =title\n",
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
      "loomwick manifest 1\nlwa.htm 18446744073709551616 2\n",
      "loomwick manifest 1\nlwa.htm 1 9223372036854775808\n",
      "loomwick manifest 1\nlwa.htm 1 -9223372036854775809\n",
      "loomwick manifest 1\nlwa.htm -1 2\n",
      "loomwick manifest 1\nlwa.htm 1 -\n",
      "loomwick manifest 1\nlwa.htm +1 2\n",
      "loomwick manifest 1\nlwa.htm 1 2 =a.txt 1 2 -3 4 =title\n",
  };
  for (const std::string_view text : damaged) {
    EXPECT_EQ(parseManifest(std::string(text)), std::nullopt) << text;
  }
}

// Whatever a page is made from besides its input changes the number, so that an incremental run
// never takes a page made under other rules.
TEST(RulesHash, ChangesWithEveryFieldThatShapesAPage) {
  Rules base;
  base.settings = {"<P>", "<HTML>", "</HTML>", "index.html"};
  base.fileTypes = {{"TXT", 1, "<B>", "</B>", "TEXT"}};
  base.groups = {{"TEXT", "<H2>", "</UL>"}};
  Constraint row;
  row.fileType = "GEN";
  row.type = 1;
  row.searchString = "&";
  row.replaceString = "&amp;";
  row.rowNumber = 1;
  base.constraints = {row};
  const std::uint64_t reference = rulesHash(base, "in/", '/');
  // Each change alters one field that shapes a page. Clearing an optional fileType or type is a
  // separate change from setting it empty or to another value, and a duplicated constraint row
  // counts as a change.
  const std::function<void(Rules&)> changes[] = {
      [](Rules& r) { r.settings.endOfLine = "<BR>"; },
      [](Rules& r) { r.settings.header = ""; },
      [](Rules& r) { r.settings.footer = "x"; },
      [](Rules& r) { r.settings.indexPageName = "i.htm"; },
      [](Rules& r) { r.fileTypes[0].identifier = "DOC"; },
      [](Rules& r) { r.fileTypes[0].titleLine = 2; },
      [](Rules& r) { r.fileTypes[0].beginSection = ""; },
      [](Rules& r) { r.fileTypes[0].endSection = ""; },
      [](Rules& r) { r.fileTypes[0].groupId = "T"; },
      [](Rules& r) { r.fileTypes.push_back({}); },
      [](Rules& r) { r.groups[0].header = ""; },
      [](Rules& r) { r.groups[0].footer = ""; },
      [](Rules& r) { r.groups[0].groupId = "X"; },
      [](Rules& r) { r.constraints[0].fileType.reset(); },
      [](Rules& r) { r.constraints[0].fileType = ""; },
      [](Rules& r) { r.constraints[0].type = 2; },
      [](Rules& r) { r.constraints[0].type.reset(); },
      [](Rules& r) { r.constraints[0].searchString = "%"; },
      [](Rules& r) { r.constraints[0].replaceString = "and"; },
      [](Rules& r) { r.constraints[0].rFirst = "x"; },
      [](Rules& r) { r.constraints[0].rLast = "y"; },
      [](Rules& r) { r.constraints[0].caseSensitive = true; },
      [](Rules& r) { r.constraints.push_back(r.constraints[0]); },
      [](Rules& r) { r.options.pageNames = PageNaming::Full; },
      [](Rules& r) { r.options.escapeText = true; },
      [](Rules& r) { r.options.keepLayout = true; },
      [](Rules& r) { r.options.inputEncoding = InputEncoding::Utf8; },
      [](Rules& r) { r.options.titleTemplate = "{title}"; },
      [](Rules& r) { r.options.indexEntry = "{page}"; },
      [](Rules& r) { r.options.indexSort = IndexOrder::Title; },
  };
  // Seeded with the reference, so each change must give a hash that differs from the base and from
  // every earlier change.
  std::set<std::uint64_t> seen{reference};
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    Rules changed = base;
    changes[i](changed);
    EXPECT_TRUE(seen.insert(rulesHash(changed, "in/", '/')).second) << "change " << i;
  }
  // The folder text is hashed as given, so a doubled separator changes the hash, as does the
  // separator character. The same inputs give the same hash again.
  EXPECT_NE(rulesHash(base, "in//", '/'), reference);
  EXPECT_NE(rulesHash(base, "in/", '\\'), reference);
  EXPECT_EQ(rulesHash(base, "in/", '/'), reference);
}

}  // namespace
}  // namespace loomwick::engine
