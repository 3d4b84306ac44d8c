/*
 * Checks the conversion between YAML and JSON in both directions, and that a token's sid keeps its
 * type on the way. Converted turns a result or an error into one string, so most YAML cases are a
 * single comparison. The JsonToYaml tests fix the exact layout and then read the output back
 * through YamlToJson.
 */
#include "remote/yaml_json.h"

#include <gtest/gtest.h>

#include "remote/token.h"

namespace corvane::remote {
namespace {

std::string Converted(const std::string& yaml) {
  Result<std::string> r = YamlToJsonText(yaml);
  // JSON text cannot start with "ERROR", so a failure is never mistaken for a result.
  return r.ok() ? *r : "ERROR: " + r.error().message();
}

TEST(YamlToJson, PlainScalarsResolveByTheCoreSchema) {
  // Only plain scalars get a type; quotes, !!str and block text keep a string. 0o17 is 8 + 7 = 15,
  // 2e3 stays a floating-point number, and twenty nines do not fit 64 bits and become 1e+20. The
  // key 1 turns into a string, as JSON requires.
  struct Case {
    const char* yaml;
    const char* json;
  } cases[] = {
      {"v: 12345", R"({"v":12345})"},
      {"v: '12345'", R"({"v":"12345"})"},
      {"v: \"12345\"", R"({"v":"12345"})"},
      {"v: !!str 12345", R"({"v":"12345"})"},
      {"v: -7", R"({"v":-7})"},
      {"v: 0x1f", R"({"v":31})"},
      {"v: 0o17", R"({"v":15})"},
      {"v: 1.5", R"({"v":1.5})"},
      {"v: 2e3", R"({"v":2000.0})"},
      {"v: true", R"({"v":true})"},
      {"v: False", R"({"v":false})"},
      {"v: yes", R"({"v":"yes"})"},  // a word, not a boolean, in the core schema
      {"v: ~", R"({"v":null})"},
      {"v:", R"({"v":null})"},
      {"v: NULL", R"({"v":null})"},
      {"v: 1.2.3", R"({"v":"1.2.3"})"},
      {"v: |\n  12\n", R"({"v":"12\n"})"},
      {"v: [a, 1, {b: c}]", R"({"v":["a",1,{"b":"c"}]})"},
      {"1: one", R"({"1":"one"})"},
      {"v: 99999999999999999999", R"({"v":1e+20})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Converted(c.yaml), c.json) << c.yaml;
}

TEST(YamlToJson, ReadsOnlyTheFirstDocument) {
  // The second document is malformed, so success shows that it is not parsed.
  EXPECT_EQ(Converted("---\nb: 1\na: 2\n---\nc: [unclosed\n"), R"({"a":2,"b":1})");
  EXPECT_EQ(Converted("---\n"), "null");
  EXPECT_EQ(Converted(""), "null");
}

TEST(YamlToJson, ValuesWithoutAJsonFormFail) {
  EXPECT_EQ(Converted("v: .inf"), "ERROR: error converting YAML to JSON: unsupported value: +Inf");
  EXPECT_EQ(Converted("v: -.Inf"), "ERROR: error converting YAML to JSON: unsupported value: -Inf");
  EXPECT_EQ(Converted("v: .nan"), "ERROR: error converting YAML to JSON: unsupported value: NaN");
  EXPECT_EQ(Converted("? [a]\n: b\n"), "ERROR: error converting YAML to JSON: a mapping key is not a scalar");
  // rfind with position 0 tests for a prefix, leaving the rest of the parser's message open.
  EXPECT_EQ(Converted("v: [unclosed").rfind("ERROR: yaml-cpp: error at line", 0), 0u);
}

TEST(YamlToJson, HostileDocumentsFailInsteadOfCrashing) {
  // Nesting this deep could exhaust the stack of a recursive parser or converter. The second input
  // does the same with block maps, each level indented one space more.
  std::string deep(100000, '[');
  EXPECT_EQ(Converted(deep).rfind("ERROR: ", 0), 0u);
  std::string deep_map;
  for (int i = 0; i < 1500; ++i) deep_map += std::string(static_cast<size_t>(i), ' ') + "k:\n";
  EXPECT_EQ(Converted(deep_map).rfind("ERROR: ", 0), 0u);
  // Each level doubles the size through aliases: 2^40 nodes if expanded.
  std::string bomb = "a0: &a0 [x, x]\n";
  // The text stays under a thousand bytes, so the limit has to count nodes as aliases are
  // expanded, not input size.
  for (int i = 1; i <= 40; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) +
            ", *a" + std::to_string(i - 1) + "]\n";
  }
  EXPECT_EQ(Converted(bomb), "ERROR: error converting YAML to JSON: document too large");
}

TEST(YamlToJson, UnquotedAllDigitSidFailsQuotedReads) {
  TokenInfo t;
  // Unquoted, the digits resolve to a number, which ReadToken refuses for sid; quoted, the leading
  // zeros survive.
  Result<Json> doc = YamlToJson("---\nsid: 0012345\n");
  ASSERT_TRUE(doc.ok());
  EXPECT_FALSE(ReadToken(*doc, &t).ok());
  doc = YamlToJson("---\nsid: '0012345'\n");
  ASSERT_TRUE(doc.ok());
  EXPECT_TRUE(ReadToken(*doc, &t).ok());
  EXPECT_EQ(t.Sid, "0012345");
}

TEST(JsonToYaml, BlockStyleSortedKeysQuotedWhereNeeded) {
  // nlohmann::json reads a braced list as an object only if each element is a pair starting with a
  // string, so "scope" is an object and "list" an array.
  nlohmann::json doc = {
      {"sid", "********"},
      {"work_dir", "/"},
      {"product", "lumetra"},
      {"debug", true},
      {"type", "123"},
      {"remote_path", "it's"},
      {"remote_base", "s3://b/p"},
      {"scope", {{"k", "v"}, {"colon", "a: b"}}},
      {"aws_creds", {{"AccessKeyId", "AK"}, {"Region", "null"}}},
      {"list", {"a", {{"x", 1}}}},
      {"empty", nlohmann::json::object()},
      {"ctl", "a\nb"},
  };
  // Strings are quoted where plain text would read differently: "123" as a number, "null" as null,
  // a leading * as an alias, "a: b" as a mapping. The line break needs double quotes for its
  // escape.
  EXPECT_EQ(JsonToYaml(doc),
            "aws_creds:\n"
            "  AccessKeyId: AK\n"
            "  Region: 'null'\n"
            "ctl: \"a\\nb\"\n"
            "debug: true\n"
            "empty: {}\n"
            "list:\n"
            "- a\n"
            "- x: 1\n"
            "product: lumetra\n"
            "remote_base: s3://b/p\n"
            "remote_path: it's\n"
            "scope:\n"
            "  colon: 'a: b'\n"
            "  k: v\n"
            "sid: '********'\n"
            "type: '123'\n"
            "work_dir: /\n");
  EXPECT_EQ(JsonToYaml(nlohmann::json::object()), "{}\n");
}

TEST(JsonToYaml, ReadsBackToTheSameDocument) {
  // All but "ok" would change if written plain: "0x10" would become 16, " padded " would lose its
  // spaces, "#hash" would be a comment and "" would read as null.
  nlohmann::json doc = {{"a", "true"}, {"b", "0x10"}, {"c", " padded "}, {"d", "- dash"},
                        {"e", "#hash"}, {"f", "1e5"}, {"g", ""}, {"h", "ok"}};
  Result<Json> back = YamlToJson(JsonToYaml(doc));
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(nlohmann::json::parse(back->dump()), doc);
}

}  // namespace
}  // namespace corvane::remote
