// Index entries built from arbitrary group, page and title texts (separators included), and the
// index list's order: it must be the documented total order, stable for equal texts, whenever
// and however often the list is read between additions.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "loomwick/engine/detail/index_page.h"

namespace {

namespace engine = loomwick::engine;
using std::string;
using std::string_view;

struct EntryTexts {
  string group;
  string page;
  string title;
};

unsigned char folded(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b - 'A' + 'a') : b;
}

// Folded bytes first, unsigned; equal folded texts by their exact bytes, unsigned.
int compareTexts(string_view a, string_view b) {
  for (int pass = 0; pass < 2; ++pass) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
      const unsigned char x = pass == 0 ? folded(a[i]) : static_cast<unsigned char>(a[i]);
      const unsigned char y = pass == 0 ? folded(b[i]) : static_cast<unsigned char>(b[i]);
      if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  }
  return 0;
}

string joined(const EntryTexts& p) { return p.group + "-=-" + p.page + "-+-" + p.title; }

void checkEntry(const engine::IndexEntry& entry, const EntryTexts& texts) {
  FUZZ_CHECK(entry.group() == texts.group, "group");
  FUZZ_CHECK(entry.pageFileName() == texts.page, "page file name");
  FUZZ_CHECK(entry.title() == texts.title, "title");
  FUZZ_CHECK(entry.text() == joined(texts), "entry text");
}

// The list must read as a stable sort of everything added so far, in insertion order.
void checkList(const engine::IndexList& list, const std::vector<EntryTexts>& added) {
  std::vector<std::size_t> order(added.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return compareTexts(joined(added[a]), joined(added[b])) < 0;
  });
  const std::vector<engine::IndexEntry>& entries = list.entries();
  FUZZ_CHECK(entries.size() == added.size() && list.size() == added.size(), "entry count");
  for (std::size_t i = 0; i < entries.size(); ++i) checkEntry(entries[i], added[order[i]]);
}

}  // namespace

// Input: entries of three texts each (ended by a backslash and one more byte), the bytes at the
// end saying after which entries the list is read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<EntryTexts> added;
  std::vector<engine::IndexEntry> entries;
  engine::IndexList list;
  while (input.remaining_bytes() > 0 && added.size() < 64) {
    EntryTexts texts{input.ConsumeRandomLengthString(24),
                     input.ConsumeRandomLengthString(24),
                     input.ConsumeRandomLengthString(24)};
    engine::IndexEntry entry(texts.group, texts.page, texts.title);
    checkEntry(entry, texts);
    entries.push_back(entry);
    list.add(std::move(entry));
    added.push_back(std::move(texts));
    if (input.ConsumeBool()) checkList(list, added);
  }
  checkList(list, added);

  // indexEntryLess is the documented order, and a total one: entries that are not ordered either
  // way have the same text.
  for (const engine::IndexEntry& a : entries) {
    FUZZ_CHECK(!engine::indexEntryLess(a, a), "an entry before itself");
    for (const engine::IndexEntry& b : entries) {
      const int expected = compareTexts(a.text(), b.text());
      FUZZ_CHECK(engine::indexEntryLess(a, b) == (expected < 0), a.text() + " | " + b.text());
      FUZZ_CHECK(engine::indexEntryLess(b, a) == (expected > 0), a.text() + " | " + b.text());
    }
  }

  // A cleared list starts over.
  list.clear();
  FUZZ_CHECK(list.size() == 0 && list.entries().empty(), "clear");
  std::vector<EntryTexts> again(added.rbegin(), added.rend());
  for (const EntryTexts& texts : again)
    list.add(engine::IndexEntry(texts.group, texts.page, texts.title));
  checkList(list, again);
  return 0;
}
