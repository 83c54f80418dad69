// Rules as TOML text on arbitrary bytes: reading either gives the four tables or refuses with a
// loomwick::Error naming the file, and whatever it accepts is written back as text that reads as
// the same rows and writes as the same text again (export, import, export give one text).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "loomwick/engine/error.h"
#include "loomwick/store/rules_toml.h"

namespace {

namespace store = loomwick::store;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<store::TableRows> tables;
  try {
    tables = store::parseRulesToml(text, "fuzz.toml");
  } catch (const loomwick::Error& e) {
    FUZZ_CHECK(std::string_view(e.what()).find("fuzz.toml") != std::string_view::npos, e.what());
    return 0;
  }
  FUZZ_CHECK(tables.size() == 4, "the four tables, in order");
  // Whatever was read can be written: TOML holds no binary data and its texts are UTF-8.
  std::string written;
  try {
    written = store::rulesTomlText(tables);
  } catch (const loomwick::Error& e) {
    FUZZ_CHECK(false, e.what());
  }
  std::vector<store::TableRows> again;
  try {
    again = store::parseRulesToml(written, "written.toml");
  } catch (const loomwick::Error& e) {
    FUZZ_CHECK(false, std::string(e.what()) + " in:\n" + written);
  }
  // Rows compared as text: a value of NaN is never equal to itself.
  FUZZ_CHECK(store::rulesTomlText(again) == written, written);
  return 0;
}
