#include "loomwick/engine/text.h"

#include <gtest/gtest.h>

#include <string>

namespace loomwick::engine {
namespace {

struct EscapeCase {
  std::string text;
  std::string shown;
};

TEST(MessageText, ControlBytesAreEscapedAndOthersPass) {
  const EscapeCase cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"two\nlines", "two\\nlines"},
      {"tab\there", "tab\\there"},
      {"cr\r", "cr\\x0D"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[31m", "\\x1B[31m"},
      {"del\x7f", "del\\x7F"},
      {"C:\\in\\", "C:\\in\\"},
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},
      {"", ""},
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(escapeControlBytes(c.text), c.shown) << c.shown;
  }
}

TEST(MessageText, PathsAreQuotedWithTheirControlBytesEscaped) {
  EXPECT_EQ(inQuotes("out/site"), "'out/site'");
  EXPECT_EQ(inQuotes("a\nb/"), "'a\\nb/'");
  EXPECT_EQ(inQuotes(""), "''");
  // A backslash is doubled, so a name holding a backslash and an "n" reads apart from a line break.
  EXPECT_EQ(inQuotes("a\\nb"), "'a\\\\nb'");
  EXPECT_EQ(inQuotes("\\\n\\"), "'\\\\\\n\\\\'");
}

}  // namespace
}  // namespace loomwick::engine
