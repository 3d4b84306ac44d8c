// The pattern matching of one path element that the Windows Glob uses, run
// on every build: UTF-8 code points for "?" and classes, stray bytes one
// character each, classes and their edge forms, and "*" taking back what it
// took when the rest does not match.
#include "platform/glob_match.h"

#include <gtest/gtest.h>

namespace corvane::platform::glob_match {
namespace {

TEST(GlobMatch, MatchesOneElement) {
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  };
  const Case cases[] = {
      // Literals, letter case included.
      {"", "", true},
      {"", "a", false},
      {"a.txt", "a.txt", true},
      {"a.txt", "A.txt", false},
      {"A*", "a1", false},
      {"\xc3\xa9", "\xc3\xa9", true},  // é
      {"\xc3\xa9", "e", false},
      // "?" takes one code point, however many bytes it has.
      {"?", "\xc3\xa9", true},
      {"??", "\xc3\xa9", false},
      {"?.txt", "\xc3\xa9.txt", true},
      {"a?b", "a\xf0\x9f\x8e\x89" "b", true},  // 🎉: four bytes
      {"?", "", false},
      // A byte that starts no sequence is one character of its own.
      {"?", "\xff", true},
      {"?", "\xc3", true},            // a sequence cut short
      {"??", "\xc3(", true},          // a lead byte without its continuation
      {"?", "\xc3(", false},
      {"[\xc3\xa9]", "\xc3", false},  // the stray byte is not the é it starts
      // "*": any run, the empty one included.
      {"*", "", true},
      {"**", "", true},
      {"*?", "", false},
      {"a*", "a", true},
      {"a*", "", false},
      {"*.txt", "a.txt", true},
      {"*.txt", "a.txt.gz", false},
      {"*a*b", "xxaxxb", true},
      {"*a*b", "xxaxxbx", false},
      {"a*b*c", "abcbc", true},
      {"*\xc3\xa9", "x\xc3\xa9", true},
      {"*?", "\xc3\xa9", true},
      {"?*?", "\xc3\xa9", false},
      {"*[0-9].log", "run12.log", true},
      {"*[!a]", "ba", false},
      {"*[!a]", "ab", true},
      // Classes: members, ranges, negation with "!" or "^".
      {"[ab]?.txt", "a1.txt", true},
      {"[ab]?.txt", "c3.txt", false},
      {"[!ab]?.txt", "c3.txt", true},
      {"[!ab]?.txt", "a1.txt", false},
      {"[^ab]?.txt", "c3.txt", true},
      {"[^ab]?.txt", "b2.txt", false},
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"[a-b][0-9].txt", "b2.txt", true},
      {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", true},  // à-ÿ holds é
      {"[\xc3\xa0-\xc3\xbf]", "e", false},
      {"[\xc3\xa9]", "\xc3\xa9", true},
      // A "]" first is a member; a "-" before the "]" stands for itself.
      {"[]a]", "]", true},
      {"[]a]", "a", true},
      {"[!]]", "]", false},
      {"[!]]", "a", true},
      {"[a-]", "-", true},
      {"[a-]", "b", false},
      // A class of one letter matches that letter, not the brackets.
      {"[x].txt", "x.txt", true},
      {"[x].txt", "[x].txt", false},
      {"[[]x].txt", "[x].txt", true},
      // A "[" without its "]" stands for itself.
      {"[", "[", true},
      {"[ab", "[ab", true},
      {"[ab", "a", false},
      {"a[", "a[", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchElement(c.pattern, c.name), c.want) << c.pattern << " against " << c.name;
  }
}

TEST(GlobMatch, HasMetaNamesPatterns) {
  struct Case {
    const char* text;
    bool want;
  };
  const Case cases[] = {
      {"a*", true}, {"?", true}, {"[x", true}, {"abc", false}, {"]", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HasMeta(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace corvane::platform::glob_match
