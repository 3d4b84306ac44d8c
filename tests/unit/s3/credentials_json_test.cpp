// The credentials document of a credential process, the container endpoint
// and the instance metadata service.
#include "s3/credentials_json.h"

#include <gtest/gtest.h>

#include "s3/time_format.h"

namespace corvane::s3 {
namespace {

// Feeds JSON texts to ReadCredentialsJson and checks either the exact error text or the
// credentials read. The first test walks a table of rows: a non-empty error marks a document that
// must be refused, an empty one a document whose three values and source are compared. The second
// test names another member as the session token and checks the expiry, given, absent and
// unreadable. The tests share no state, and each call gets the text, the session token's member
// name and a source label.
struct Row {
  const char* name;
  // A std::string and not a const char*, since one row holds a NUL byte. A C string would end
  // there, and the cut-off document would give the same error for another reason.
  std::string text;
  // Expected outcome: the error text, or the three values read.
  std::string error;
  // Rows that expect an error leave these out; aggregate initialization makes them empty, and they
  // are not compared.
  std::string access_key_id, secret_access_key, session_token;
};

TEST(ReadCredentialsJson, Documents) {
  const Row rows[] = {
      {"plain", R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK","Token":"TOK"})", "",
       "AK", "SK", "TOK"},
      {"no session token", R"({"AccessKeyId":"AK","SecretAccessKey":"SK"})", "", "AK", "SK", ""},
      {"escapes", R"({"AccessKeyId":"A\u00e9\ud83d\ude00","SecretAccessKey":"s\/k\"\\\n","Token":"\t"})",
       "", "A\xc3\xa9\xf0\x9f\x98\x80", "s/k\"\\\n", "\t"},
      {"scalars kept as their JSON text",
       R"({"AccessKeyId":12345,"SecretAccessKey":true,"Token":null})", "", "12345", "true",
       "null"},
      {"nested values read as empty and otherwise skipped",
       R"({"AccessKeyId":"AK","SecretAccessKey":"SK","Token":{"a":["}",1]},"X":[[]]})", "", "AK",
       "SK", ""},
      {"the last of a repeated member counts",
       R"({"AccessKeyId":"old","SecretAccessKey":"SK","AccessKeyId":"new"})", "", "new", "SK", ""},
      {"white space around the object", " \n{ \"AccessKeyId\" : \"AK\" , \"SecretAccessKey\":\"SK\" }\n",
       "", "AK", "SK", ""},
      {"keys are matched exactly", R"({"accesskeyid":"AK","SecretAccessKey":"SK"})",
       "credentials document lacks AccessKeyId or SecretAccessKey"},
      {"empty secret", R"({"AccessKeyId":"AK","SecretAccessKey":""})",
       "credentials document lacks AccessKeyId or SecretAccessKey"},
      {"nested key", R"({"AccessKeyId":["AK"],"SecretAccessKey":"SK"})",
       "credentials document lacks AccessKeyId or SecretAccessKey"},
      // Malformed escapes once threw out of the reader and aborted the run.
      {"bad \\u escape", R"({"AccessKeyId":"\uZZZZ","SecretAccessKey":"SK"})", "invalid JSON object"},
      {"short \\u escape", R"({"AccessKeyId":"\u12","SecretAccessKey":"SK"})", "invalid JSON object"},
      {"\\u escape cut by the end", R"({"AccessKeyId":"\u1)", "invalid JSON object"},
      {"lone surrogate", R"({"AccessKeyId":"\ud800x","SecretAccessKey":"SK"})", "invalid JSON object"},
      {"unknown escape", R"({"AccessKeyId":"\q","SecretAccessKey":"SK"})", "invalid JSON object"},
      {"bad UTF-8", "{\"AccessKeyId\":\"\xff\",\"SecretAccessKey\":\"SK\"}", "invalid JSON object"},
      {"empty", "", "invalid JSON object"},
      {"array", R"([{"AccessKeyId":"AK","SecretAccessKey":"SK"}])", "invalid JSON object"},
      {"string", R"("AK")", "invalid JSON object"},
      {"unterminated", R"({"AccessKeyId":"AK","SecretAccessKey":"SK")", "invalid JSON object"},
      {"trailing comma", R"({"AccessKeyId":"AK","SecretAccessKey":"SK",})", "invalid JSON object"},
      {"bare word", R"({"AccessKeyId":AK,"SecretAccessKey":"SK"})", "invalid JSON object"},
      {"text after the object", R"({"AccessKeyId":"AK","SecretAccessKey":"SK"} {})",
       "invalid JSON object"},
      {"NUL byte inside", std::string("{\"AccessKeyId\":\"AK\",") + '\0' + "\"SecretAccessKey\":\"SK\"}",
       "invalid JSON object"},
  };
  for (const Row& r : rows) {
    // The member name is fixed for the table, so a row's session token has to sit under Token to
    // be read.
    Result<Credentials> c = ReadCredentialsJson(r.text, "Token", "EC2RoleProvider");
    if (!r.error.empty()) {
      ASSERT_FALSE(c.ok()) << r.name;
      EXPECT_EQ(c.error().message(), r.error) << r.name;
      // A failed result holds no credentials, so the row ends before the field checks.
      continue;
    }
    // ASSERT leaves the whole test, because the lines below read through c; later rows then go
    // unchecked.
    ASSERT_TRUE(c.ok()) << r.name << ": " << c.error().message();
    EXPECT_EQ(c->access_key_id, r.access_key_id) << r.name;
    EXPECT_EQ(c->secret_access_key, r.secret_access_key) << r.name;
    EXPECT_EQ(c->session_token, r.session_token) << r.name;
    EXPECT_EQ(c->source, "EC2RoleProvider") << r.name;
  }
}

TEST(ReadCredentialsJson, SessionTokenKeyAndExpiration) {
  // A credential process names the session token SessionToken; "Token" is
  // then just another member.
  Result<Credentials> c = ReadCredentialsJson(
      R"({"AccessKeyId":"AK","SecretAccessKey":"SK","SessionToken":"ST","Token":"T",)"
      R"("Expiration":"2099-01-02T03:04:05Z"})",
      "SessionToken", "ProcessProvider");
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->session_token, "ST");
  ASSERT_TRUE(c->expires.has_value());
  // The expected time comes from ParseIso8601 on the same text, so this checks that the two agree.
  // The assertion above makes sure there is a time to compare.
  EXPECT_EQ(c->expires, ParseIso8601("2099-01-02T03:04:05Z"));

  // No expiration, or one that is no time: credentials that do not expire.
  for (const char* exp : {R"()", R"(,"Expiration":"")", R"(,"Expiration":"soon")"}) {
    // Each non-empty fragment brings its own leading comma, so the joined text stays valid JSON:
    // the last one gives {"AccessKeyId":"AK","SecretAccessKey":"SK","Expiration":"soon"}.
    c = ReadCredentialsJson(std::string(R"({"AccessKeyId":"AK","SecretAccessKey":"SK")") + exp + "}",
                            "SessionToken", "ProcessProvider");
    ASSERT_TRUE(c.ok()) << exp;
    EXPECT_FALSE(c->expires.has_value()) << exp;
  }
}

}  // namespace
}  // namespace corvane::s3
