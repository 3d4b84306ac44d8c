/*
 * JSON is read in two steps: the text is parsed into a document, then the named fields are copied
 * into a struct that may already hold values. The tests fix the rules of the second step, such as
 * how keys match, what null does and how a wrong type is reported, and check that parse errors do
 * not repeat the input. The last test covers the opposite direction, writing a token out plainly
 * or with its secrets masked.
 */
#include "remote/json_doc.h"

#include <gtest/gtest.h>

#include "remote/token.h"

namespace corvane::remote {
namespace {

TokenInfo Read(const std::string& text, Error* err) {
  TokenInfo t;
  // A value set beforehand lets the tests tell a field that was kept from one that was
  // overwritten. After a parse error the token comes back with just this value.
  t.Sid = "from-env";
  Result<Json> doc = ParseJson(text);
  if (!doc.ok()) {
    *err = doc.error();
    return t;
  }
  *err = ReadToken(*doc, &t);
  return t;
}

TEST(ReadToken, KeysMatchExactlyElseWithoutRegardToCase) {
  Error err;
  TokenInfo t = Read(R"({"PRODUCT":"lumetra","Work_Dir":"w","unknown":{"deep":[1,2]}})", &err);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(t.Product, "lumetra");
  EXPECT_EQ(t.WorkDir, "w");
  EXPECT_EQ(t.Sid, "from-env");  // not mentioned: kept

  // The key written exactly as the field's name wins, wherever it stands.
  t = Read(R"({"sid":"exact","SID":"other"})", &err);
  EXPECT_EQ(t.Sid, "exact");
  t = Read(R"({"SID":"other","sid":"exact"})", &err);
  EXPECT_EQ(t.Sid, "exact");
  AwsCreds c;
  // Same rule for a name in mixed case: the exact spelling wins although it stands second.
  ASSERT_TRUE(ReadAwsCreds(*ParseJson(R"({"accesskeyid":"other","AccessKeyId":"exact"})"), &c).ok());
  EXPECT_EQ(c.AccessKeyId, "exact");
}

// A null counts as not mentioned, for a single field and for the whole document. So aws_creds
// stays absent here, while an empty object makes it present.
TEST(ReadToken, NullLeavesFieldsAsTheyWere) {
  Error err;
  TokenInfo t = Read(R"({"sid":null,"aws_creds":null,"debug":null})", &err);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(t.Sid, "from-env");
  EXPECT_FALSE(t.AwsCreds.has_value());
  t = Read("null", &err);
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(t.Sid, "from-env");
}

TEST(ReadToken, NestedCredentialsAndScope) {
  Error err;
  TokenInfo t = Read(
      R"({"aws_creds":{"accesskeyid":"AK","Region":"eu-west-1"},"scope":{"a":"1","b":null},"debug":true})",
      &err);
  ASSERT_TRUE(err.ok()) << err.message();
  ASSERT_TRUE(t.AwsCreds.has_value());
  EXPECT_EQ(t.AwsCreds->AccessKeyId, "AK");
  EXPECT_EQ(t.AwsCreds->Region, "eu-west-1");
  // Inside the map a null does count: key b is kept, with an empty string.
  EXPECT_EQ(t.Scope, (std::map<std::string, std::string>{{"a", "1"}, {"b", ""}}));
  EXPECT_TRUE(t.Debug);

  t = Read(R"({"aws_creds":{}})", &err);
  ASSERT_TRUE(err.ok());
  EXPECT_TRUE(t.AwsCreds.has_value());  // present though empty
}

// The message gives the JSON kind found and the path to the field, through nested objects too. A
// wrong value inside scope is reported under scope itself, without its key k.
TEST(ReadToken, WrongTypesNameTheFieldAndNeverQuoteTheValue) {
  struct Case {
    const char* doc;
    const char* err;
  } cases[] = {
      {R"({"sid":12345})", "json: cannot unmarshal number into TokenInfo.sid of type string"},
      {R"({"debug":"true"})", "json: cannot unmarshal string into TokenInfo.debug of type bool"},
      {R"({"scope":["a"]})", "json: cannot unmarshal array into TokenInfo.scope of type map[string]string"},
      {R"({"scope":{"k":1}})", "json: cannot unmarshal number into TokenInfo.scope of type string"},
      {R"({"aws_creds":"AKIA"})", "json: cannot unmarshal string into TokenInfo.aws_creds of type AwsCreds"},
      {R"({"aws_creds":{"SecretAccessKey":true}})",
       "json: cannot unmarshal bool into TokenInfo.aws_creds.SecretAccessKey of type string"},
      {R"(["sid"])", "json: cannot unmarshal array into value of type TokenInfo"},
      {R"("text")", "json: cannot unmarshal string into value of type TokenInfo"},
  };
  for (const auto& c : cases) {
    Error err;
    Read(c.doc, &err);
    EXPECT_EQ(err.message(), c.err) << c.doc;
  }
}

// Reading goes on past a wrong type, and the error is returned at the end.
TEST(ReadToken, OtherFieldsAreStillFilledAfterATypeError) {
  Error err;
  TokenInfo t = Read(R"({"sid":1,"product":"p","type":"Upload"})", &err);
  EXPECT_EQ(err.message(), "json: cannot unmarshal number into TokenInfo.sid of type string");
  EXPECT_EQ(t.Product, "p");
  EXPECT_EQ(t.Type, "Upload");
}

TEST(ParseJson, ErrorsDoNotEchoTheDocument) {
  const char* secret = "s3cr3t-value";
  // Each document puts the secret where the parser gives up, since that is the text a parser likes
  // to quote.
  const std::string docs[] = {
      std::string(R"({"sid": ")") + secret,          // unterminated string
      std::string(R"({"sid": )") + secret + "}",     // bare word
      std::string(R"({"sid": "x"} )") + secret,      // trailing content
  };
  for (const std::string& d : docs) {
    Result<Json> r = ParseJson(d);
    ASSERT_FALSE(r.ok()) << d;
    EXPECT_EQ(r.error().message().find(secret), std::string::npos) << r.error().message();
    // nlohmann::json puts these words in front of the input it quotes, so they must be gone as
    // well.
    EXPECT_EQ(r.error().message().find("last read"), std::string::npos) << r.error().message();
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(r.error().message().rfind("json: ", 0), 0u) << r.error().message();
  }
  // Empty text is an error here, whereas ParseFirstJson below takes blank text for null.
  Result<Json> empty = ParseJson("");
  ASSERT_FALSE(empty.ok());
  EXPECT_NE(empty.error().message().find("unexpected end of input"), std::string::npos);
}

TEST(ParseJson, DeeplyNestedDocumentsDoNotCrash) {
  // At 200,000 levels, code that called itself once per level while parsing or freeing the
  // document could run out of stack.
  std::string deep(200000, '[');
  deep += std::string(200000, ']');
  Result<Json> r = ParseJson(deep);
  ASSERT_TRUE(r.ok());
  TokenInfo t;
  EXPECT_FALSE(ReadToken(*r, &t).ok());
  // Under an unknown key the same depth must not keep the later sid from being read.
  std::string wrapped = R"({"unknown":)" + deep + R"(,"sid":"x"})";
  r = ParseJson(wrapped);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(ReadToken(*r, &t).ok());
  EXPECT_EQ(t.Sid, "x");
}

TEST(ParseFirstJson, ReadsOnlyTheFirstValue) {
  Result<Json> r = ParseFirstJson(R"({"a":1} {"a":2} trailing)");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ((*r)["a"], 1);
  r = ParseFirstJson(" \r\n\t");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->is_null());
  EXPECT_FALSE(ParseFirstJson("<html>").ok());
}

// What counts is how the number is written: 60.0 and 1e2 are whole in value but still refused. One
// above INT64_MAX must fail and not wrap round to a negative number.
TEST(IntField, AcceptsOnlyWholeNumbersThatFit) {
  struct Case {
    const char* doc;
    bool ok;
    int64_t value;
  } cases[] = {
      {R"({"n":60})", true, 60},
      {R"({"n":-3})", true, -3},
      {R"({"n":9223372036854775807})", true, INT64_MAX},
      {R"({"n":9223372036854775808})", false, 0},
      {R"({"n":60.0})", false, 0},
      {R"({"n":1e2})", false, 0},
      {R"({"n":"60"})", false, 0},
  };
  for (const auto& c : cases) {
    int64_t n = 0;
    Error err = ReadObject(*ParseJson(c.doc), "R", {IntField("n", &n)});
    EXPECT_EQ(err.ok(), c.ok) << c.doc;
    // After a failure the content of n is left open, so it is not compared.
    if (c.ok) {
      EXPECT_EQ(n, c.value) << c.doc;
    }
  }
}

TEST(TokenJson, WrittenOutFormLeavesOutEmptyFieldsAndMasksSecrets) {
  TokenInfo t;
  t.Sid = "session-123";
  t.Product = "lumetra";
  t.Debug = false;
  // The values go in by position, so a change in the order of the fields in AwsCreds would
  // silently move them.
  t.AwsCreds = AwsCreds{"", "AKIA", "secret", "", "", "us-east-1"};
  nlohmann::json plain = TokenToJson(t);
  EXPECT_EQ(WriteJson(plain),
            R"({"aws_creds":{"AccessKeyId":"AKIA","Region":"us-east-1","SecretAccessKey":"secret"},)"
            R"("product":"lumetra","sid":"session-123"})");
  nlohmann::json masked = MaskedTokenJson(t);
  EXPECT_EQ(masked["sid"], "********");
  EXPECT_EQ(masked["aws_creds"]["SecretAccessKey"], "********");
  // An empty secret stays left out; stars would suggest that there was one.
  EXPECT_FALSE(masked["aws_creds"].contains("SessionToken"));
  EXPECT_EQ(masked["aws_creds"]["AccessKeyId"], "AKIA");
}

}  // namespace
}  // namespace corvane::remote
