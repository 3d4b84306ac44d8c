// Token loading end to end inside the process: every encoding, the errors
// the user sees, directory normalisation, credentials files and the export.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <vector>

#include "base/base64.h"
#include "platform/crypto.h"
#include "platform/env.h"
#include "remote/remote.h"

namespace corvane::remote {
namespace {

namespace fs = std::filesystem;

// Checks Remote::Load by handing it tokens through the process environment and comparing the error
// text, the parsed TokenInfo, the exported AWS variables and the printed dump. The LoadTest
// fixture clears the variables listed here and moves into a scratch directory; a test writes its
// files there, then calls the fixture's Load, which sets CORVANE_AUTHCODE and runs a new Remote.
// Environment and working directory belong to the whole process, so the fixture's tests depend on
// SetUp and TearDown resetting both. A variable that loading starts to read or export belongs in
// this list too, or it leaks between tests.
const char* const kVars[] = {"CORVANE_AUTHCODE", "CORVANE_DEBUG", "CORVANE_SESSION_ID",
                             "AWS_REGION", "AWS_PROFILE", "AWS_ACCESS_KEY_ID",
                             "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"};

// Takes two digits at a time, so "530f" becomes the bytes 0x53 and 0x0f. The bound i + 1 < size
// drops an odd last digit, and std::stoi throws when a pair holds no hex number.
std::string Hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// A sealed token: key, nonce, then the AES-256-GCM ciphertext and tag.
std::string Seal(const std::string& plain, char first_key_byte = 0x11) {
  // Fixed key and nonce bytes give the same token on every run. The key leads the token, so its
  // first byte settles how the Base64 text begins, which some tests use to make a token look like
  // something else.
  std::string key(32, '\x42');
  key[0] = first_key_byte;
  std::string nonce(12, '\x07');
  Result<std::string> sealed = crypto::Aes256GcmSeal(key, nonce, plain);
  EXPECT_TRUE(sealed.ok());
  return key + nonce + *sealed;
}

// These 55 bytes seal to 32 + 12 + 55 + 16 = 115 bytes, or 156 Base64 characters. The offsets 40,
// 50 and 90 used by the tests must stay inside those lengths if this text changes.
const std::string kCredsJson = R"({"aws_creds":{"AccessKeyId":"AK","Region":"eu-west-1"}})";

class LoadTest : public ::testing::Test {
 protected:
  // The variables go first because a value inherited from the developer's shell would change what
  // Load sees. The random suffix keeps test processes that run side by side out of each other's
  // directory. The old working directory has to be saved before the change, since TearDown returns
  // to it.
  void SetUp() override {
    for (const char* v : kVars) ASSERT_TRUE(platform::Unsetenv(v).ok());
    dir_ = fs::temp_directory_path() / ("corvane-load-" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  // Leaves the scratch directory before deleting it, because Windows will not remove a directory
  // that is some process's current one. The variables are cleared again since a successful Load
  // exports AWS settings.
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
    for (const char* v : kVars) (void)platform::Unsetenv(v);
  }
  // Binary mode keeps "\r\n" and UTF-16 bytes as given; text mode on Windows would add a carriage
  // return before each line feed. The temporary stream closes at the end of the statement, so the
  // file is complete before a Load reads it.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // Loads `text` as CORVANE_AUTHCODE; gives the error text ("" on success).
  std::string Load(const std::string& text, TokenInfo* out = nullptr) {
    EXPECT_TRUE(platform::Setenv("CORVANE_AUTHCODE", text).ok());
    Remote r(NewToken(), nullptr);
    Error err = r.Load(ctx_);
    // Filled in after a failed load as well, so a caller must look at the returned text before
    // trusting the fields.
    if (out) *out = r.GetToken();
    return err.message();
  }

  fs::path dir_, old_cwd_;
  Context ctx_;
};

TEST_F(LoadTest, EveryEncodingLoads) {
  Write("t.json", kCredsJson);
  Write("t.yml", "---\naws_creds:\n  AccessKeyId: AK\n  Region: eu-west-1\n");
  Write("t.yaml", "aws_creds: {AccessKeyId: AK, Region: eu-west-1}\n");
  Write("t.token", kCredsJson);
  const std::string sealed = Base64Encode(Seal(kCredsJson));
  const std::string sealed_slash = Base64Encode(Seal(kCredsJson, '\xfd'));
  // Makes sure the case is what its name says: the top six bits of 0xfd are 111111, or 63, which
  // Base64 writes as "/". Such a token starts like an absolute path, yet has to load as a sealed
  // one.
  ASSERT_EQ(sealed_slash[0], '/');
  std::string wrapped = sealed;
  // Offset 40 is a multiple of four, so the break falls between two whole Base64 groups.
  wrapped.insert(40, "\r\n");

  std::vector<std::pair<std::string, std::string>> cases = {
      {"json", kCredsJson},
      {"yaml", "---\naws_creds:\n  AccessKeyId: AK\n  Region: eu-west-1\n"},
      {"base64 of json", Base64Encode(kCredsJson)},
      {"sealed", sealed},
      {"sealed with a stray character after it", sealed + " "},
      {"sealed with line breaks", wrapped},
      {"sealed beginning with a slash", sealed_slash},
      {"./ file .json", "./t.json"},
      {"./ file .yml", "./t.yml"},
      {"./ file .yaml", "./t.yaml"},
      {"./ file other ending", "./t.token"},
  };
#ifndef _WIN32
  cases.push_back({"/ absolute file", (dir_ / "t.json").string()});
#else
  // Rooted on the current drive (with its drive letter it would be taken
  // for Base64). Wine takes a path that begins with "/" for one of its host
  // instead: there the case cannot be made.
  const std::string rooted = "/" + (dir_ / "t.json").relative_path().generic_string();
  if (fs::exists(rooted)) cases.push_back({"/ absolute file", rooted});
#endif
  // Variables exported by one case are still set during the next, so the checks read the TokenInfo
  // and not the environment. has_value is an ASSERT because the lines after it dereference the
  // optional.
  for (const auto& [name, text] : cases) {
    TokenInfo t;
    EXPECT_EQ(Load(text, &t), "") << name;
    ASSERT_TRUE(t.AwsCreds.has_value()) << name;
    EXPECT_EQ(t.AwsCreds->AccessKeyId, "AK") << name;
    EXPECT_EQ(t.AwsCreds->Region, "eu-west-1") << name;
  }
}

// The prefix tells the user which step failed: "invalid token" for the token itself, "issue
// fetching creds" for what creds_url names. A token that parses but brings no credentials gets the
// bare "no auth provided".
TEST_F(LoadTest, MalformedTokensGiveTheirWrappedErrors) {
  Write("yaml-in.json", "---\naws_creds: {}\n");
  Write("creds-b64-yaml", Base64Encode("---\nAccessKeyId: AK\n"));
  std::string sealed = Seal(kCredsJson);
  std::string tampered = sealed;
  // Key and nonce fill bytes 0 to 43, so byte 50 is the seventh byte of the ciphertext. One
  // flipped bit there is enough for the tag check to fail.
  tampered[50] ^= 0x01;
  // AES-256-GCM with an all-zero key and nonce over the empty message: the
  // published test vector's tag, so this is a valid 60-byte sealed token.
  std::string empty_plain = std::string(44, '\0') + Hex("530f8afbc74536b9a963b4f1c4cb738b");

  // The first case has 59 bytes, one short of 32 + 12 + 16 = 60, the length of a sealed empty
  // message. Text that starts with neither a known marker nor "./" or "/" is tried as Base64: a
  // leading space or dot fails at byte 0, while "C:" gets past the C and fails at byte 1. The two
  // sid cases expect one message, so YAML tokens meet the same type check as JSON ones.
  const std::pair<std::string, std::string> cases[] = {
      {Base64Encode(sealed.substr(0, 59)), "invalid token: invalid encrypted data: too short"},
      {Base64Encode(tampered),
       "invalid token: decryption error: cipher: message authentication failed"},
      {Base64Encode(empty_plain),
       "invalid token: json: parse error at line 1, column 1: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
      {"{}", "no auth provided"},
      {R"({"aws_creds":null})", "no auth provided"},
      {" " + kCredsJson, "invalid token: illegal base64 data at input byte 0"},
      {"C:\\tokens\\t.json", "invalid token: illegal base64 data at input byte 1"},
      {".\\t.json", "invalid token: illegal base64 data at input byte 0"},
      {"../t.json", "invalid token: illegal base64 data at input byte 0"},
      {"./missing.json", "invalid token: open ./missing.json: no such file or directory"},
      {"/nonexistent/t", "invalid token: open /nonexistent/t: no such file or directory"},
      {"./", "invalid token: read ./: is a directory"},
      {R"({"sid":12345,"aws_creds":{}})",
       "invalid token: json: cannot unmarshal number into TokenInfo.sid of type string"},
      {"---\nsid: 12345\naws_creds: {}\n",
       "invalid token: json: cannot unmarshal number into TokenInfo.sid of type string"},
      {R"({"creds_url":"not-a-path-or-url"})",
       "issue fetching creds: json: parse error at line 1, column 1: syntax error while parsing "
       "value - unexpected end of input; expected '[', '{', or a literal"},
      {R"({"creds_url":"./no-creds.json"})",
       "issue fetching creds: open ./no-creds.json: no such file or directory"},
      {R"({"creds_url":"./bad.yaml"})", "issue fetching creds: open ./bad.yaml: no such file or directory"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Load(text), want) << text;

  // Base64 of YAML credentials is decoded, then fails as JSON.
  EXPECT_EQ(Load(R"({"creds_url":"./creds-b64-yaml"})").rfind("issue fetching creds: json: parse error", 0), 0u);
  // A token file named like JSON that holds YAML is read as JSON.
  EXPECT_EQ(Load("./yaml-in.json").rfind("invalid token: json: parse error", 0), 0u);
  // A sealed token whose first key byte is "{" is taken for Base64 of JSON.
  EXPECT_EQ(Load(Base64Encode(Seal(kCredsJson, '{'))).rfind("invalid token: json: ", 0), 0u);
}

TEST_F(LoadTest, ErrorsNeverEchoTheToken) {
  // Long Base64 text beginning with "/" that is no file and not clean Base64:
  // the file error must not show it.
  std::string token = Base64Encode(Seal(kCredsJson, '\xfd'));
  // "!" is outside the Base64 alphabet, so decoding cannot rescue the token and the file error is
  // what remains. Its path is masked here, whereas the short /nonexistent/t of the malformed cases
  // is shown as typed.
  token.insert(90, "!");
  std::string err = Load(token);
  EXPECT_EQ(err, "invalid token: open ********: no such file or directory");

  const std::string secret = "AKIA-very-secret";
  // The second copy of the secret stands without quotes, so the JSON parser stops right on it.
  // Parse errors of nlohmann::json normally quote the text last read, which would put the secret
  // into the message.
  err = Load(R"({"sid":")" + secret + R"(", "aws_creds": {"SecretAccessKey": )" + secret + "}}");
  EXPECT_EQ(err.find(secret), std::string::npos) << err;
}

TEST_F(LoadTest, HostileInputFailsCleanly) {
  std::string binary;
  // Starts at 1 because an environment variable cannot hold a zero byte.
  for (int i = 1; i < 256; ++i) binary.push_back(static_cast<char>(i));
  EXPECT_EQ(Load(binary), "invalid token: illegal base64 data at input byte 0");
  // rfind with position 0 looks at the start only, so a result of 0 means the error has this
  // prefix. The text is valid Base64, 100000 characters for 75000 bytes, so the failure has to
  // come from a later step than the decoding.
  EXPECT_EQ(Load(std::string(100000, 'A')).rfind("invalid token: ", 0), 0u);
  // Brackets nested 50000 deep have to come back as an error, not exhaust the stack; the next
  // check does the same through YAML.
  EXPECT_EQ(Load("{" + std::string(50000, '[')).rfind("invalid token: json: ", 0), 0u);
  EXPECT_EQ(Load("---\n" + std::string(50000, '[')).rfind("invalid token: ", 0), 0u);
  // Five fields have the wrong type at once. Only the prefix is compared, so the test does not
  // settle which field is reported.
  EXPECT_EQ(Load(R"({"sid":1,"debug":"x","scope":[],"aws_creds":5,"work_dir":{}})")
                .rfind("invalid token: json: cannot unmarshal", 0),
            0u);
}

// A slash is added only where the last character is not one already: "" becomes "/", "users/7"
// becomes "users/7/", and "a//" stays as it is because doubled slashes are not collapsed.
TEST_F(LoadTest, DirectoriesGetOneFinalSlash) {
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      {"", "", "/", "/"},
      {"users/7", "sync/in", "users/7/", "sync/in/"},
      {"users/7/", "a//", "users/7/", "a//"},
  };
  for (const auto& [work, target, want_work, want_target] : cases) {
    // The empty aws_creds object is needed: without it Load would return "no auth provided".
    nlohmann::json doc = {{"work_dir", work}, {"target_dir", target}, {"aws_creds", nlohmann::json::object()}};
    TokenInfo t;
    ASSERT_EQ(Load(doc.dump(), &t), "");
    EXPECT_EQ(t.WorkDir, want_work);
    EXPECT_EQ(t.TargetDir, want_target);
  }
}

TEST_F(LoadTest, EnvironmentSeedsSidAndDebugUnlessTheTokenNamesThem) {
  ASSERT_TRUE(platform::Setenv("CORVANE_SESSION_ID", "env-sid").ok());
  ASSERT_TRUE(platform::Setenv("CORVANE_DEBUG", "TRUE").ok());
  TokenInfo t;
  ASSERT_EQ(Load(R"({"aws_creds":{}})", &t), "");
  EXPECT_EQ(t.Sid, "env-sid");
  // "TRUE" in capitals does not turn debug on; the dump test uses "true".
  EXPECT_FALSE(t.Debug);
  ASSERT_EQ(Load(R"({"aws_creds":{},"sid":"token-sid","debug":true})", &t), "");
  EXPECT_EQ(t.Sid, "token-sid");
  EXPECT_TRUE(t.Debug);
}

// Each file holds a different key id, so the value found proves which file was read. The .txt file
// has no telling name and is recognised as YAML by its "---", and the Base64 one spells its key in
// lower case to show that field names match regardless of case.
TEST_F(LoadTest, CredentialsComeFromFilesInEveryForm) {
  Write("c.json", R"({"AccessKeyId":"AK1"})");
  Write("c.yaml", R"({"AccessKeyId":"AK2"})");  // JSON is YAML too
  Write("c.yml", "AccessKeyId: AK3\n");
  Write("c.txt", "---\nAccessKeyId: AK4\n");
  Write("c.b64", Base64Encode(R"({"accesskeyid":"AK5"})"));
  const std::pair<const char*, const char*> cases[] = {
      {"./c.json", "AK1"}, {"./c.yaml", "AK2"}, {"./c.yml", "AK3"}, {"./c.txt", "AK4"}, {"./c.b64", "AK5"},
  };
  for (const auto& [url, key] : cases) {
    TokenInfo t;
    nlohmann::json doc = {{"creds_url", url}};
    ASSERT_EQ(Load(doc.dump(), &t), "") << url;
    ASSERT_TRUE(t.AwsCreds.has_value());
    EXPECT_EQ(t.AwsCreds->AccessKeyId, key) << url;
  }
  // Embedded credentials win: creds_url is never read (this address would
  // fail at once if it were).
  TokenInfo t;
  EXPECT_EQ(Load(R"({"aws_creds":{"Profile":"p"},"creds_url":"http://127.0.0.1:9/creds"})", &t), "");
}

// `ascii` in UTF-16 with its mark, as Notepad's "Unicode" and PowerShell 5's
// ">" save it.
std::string Utf16(const std::string& ascii, bool big_endian = false) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  // An ASCII character is one UTF-16 unit with a zero high byte: "A" is 41 00 in little-endian and
  // 00 41 in big-endian order. Other characters would come out wrong, so pass ASCII only.
  for (char c : ascii) {
    if (big_endian) out.push_back('\0');
    out.push_back(c);
    if (!big_endian) out.push_back('\0');
  }
  return out;
}

TEST_F(LoadTest, TokenAndCredentialsFilesAsWindowsEditorsSaveThem) {
  const std::string token_yaml = "---\r\naws_creds:\r\n  AccessKeyId: AK\r\n  Region: eu-west-1\r\n";
  const std::string creds_json = R"({"AccessKeyId":"AK","Region":"eu-west-1"})";
  const std::string creds_yaml = "AccessKeyId: AK\r\nRegion: eu-west-1\r\n";
  const std::string creds_b64 = Base64Encode(creds_json) + "\r\n";
  struct Form {
    const char* name;
    std::string (*encode)(const std::string&);
  };
  const Form forms[] = {
      {"utf-8 with its mark", [](const std::string& t) { return "\xEF\xBB\xBF" + t; }},
      {"utf-16le", [](const std::string& t) { return Utf16(t); }},
      {"utf-16be", [](const std::string& t) { return Utf16(t, true); }},
  };
  // Every round rewrites the same five files; opening them for output truncates them, so nothing
  // of the previous form is left behind.
  for (const Form& f : forms) {
    Write("t.json", f.encode(kCredsJson));
    Write("t.yml", f.encode(token_yaml));
    Write("c.json", f.encode(creds_json));
    Write("c.yaml", f.encode(creds_yaml));
    Write("c.txt", f.encode(creds_b64));
    for (const char* text : {"./t.json", "./t.yml", R"({"creds_url":"./c.json"})",
                             R"({"creds_url":"./c.yaml"})", R"({"creds_url":"./c.txt"})"}) {
      TokenInfo t;
      EXPECT_EQ(Load(text, &t), "") << f.name << " " << text;
      ASSERT_TRUE(t.AwsCreds.has_value()) << f.name << " " << text;
      EXPECT_EQ(t.AwsCreds->AccessKeyId, "AK") << f.name << " " << text;
      EXPECT_EQ(t.AwsCreds->Region, "eu-west-1") << f.name << " " << text;
    }
  }

  // What cannot be read is named, on one line, with the file.
  Write("t32.json", std::string("\xFF\xFE\0\0{\0\0\0}\0\0\0", 12));
  // Dropping the two mark bytes leaves text that only its zero bytes give away as UTF-16.
  Write("c16.json", Utf16(creds_json).substr(2));
  // Two mark bytes, 41 characters of two bytes and the extra "x" make 85 bytes, an odd number, so
  // the last unit is half missing.
  Write("cut.json", Utf16(creds_json) + "x");
  // The UTF-32LE mark FF FE 00 00 begins with the UTF-16LE mark FF FE. The longer one must be
  // tested first, or t32.json would be taken for UTF-16.
  const std::pair<const char*, const char*> failures[] = {
      {"./t32.json",
       "invalid token: read ./t32.json: the file is UTF-32LE text, which is not read: save it "
       "as UTF-8"},
      {R"({"creds_url":"./c16.json"})",
       "issue fetching creds: read ./c16.json: the file looks like UTF-16LE text without a byte "
       "order mark, which is not read: save it as UTF-8"},
      {R"({"creds_url":"./cut.json"})",
       "issue fetching creds: read ./cut.json: the file is UTF-16LE text but ends in the middle "
       "of a character"},
  };
  for (const auto& [text, want] : failures) EXPECT_EQ(Load(text), want) << text;
}

#ifndef _WIN32
TEST_F(LoadTest, APathPastedWithItsLineEndStaysOnOneLine) {
  // (Windows refuses such a name with a reason of its own.)
  EXPECT_EQ(Load("./tok.json\r\n"),
            "invalid token: open ./tok.json\\x0d\\x0a: no such file or directory");
  // In the raw string \n is a JSON escape, so the parser turns it into a real line feed inside the
  // path, and the message has to escape it again.
  EXPECT_EQ(Load(R"({"creds_url":"./c.json\n"})"),
            "issue fetching creds: open ./c.json\\x0a: no such file or directory");
}
#endif

TEST_F(LoadTest, CredentialsWithControlCharactersAreRefusedBeforeTheyAreExported) {
  // Each of these goes into a request header; a line break there would end
  // the header and begin another. The value is never shown.
  const std::string secret = "very-secret-value";
  // The \r\n in the raw string reaches the file as JSON escapes and becomes a real line break only
  // when parsed, so the check has to look at decoded values.
  Write("creds.json", R"({"AccessKeyId":"AK","SecretAccessKey":")" + secret +
                          R"(\r\nX-Injected: 1"})");
  const std::pair<std::string, std::string> cases[] = {
      {R"({"aws_creds":{"AccessKeyId":"AK","SessionToken":")" + secret + R"(\r\nX-Injected: 1"}})",
       "invalid token: TokenInfo.aws_creds.SessionToken holds a control character (a line "
       "break, say); credentials must be plain text"},
      {R"({"aws_creds":{"AccessKeyId":"AK","SessionToken":")" + secret + R"(\nX-Injected: 1"}})",
       "invalid token: TokenInfo.aws_creds.SessionToken holds a control character (a line "
       "break, say); credentials must be plain text"},
      {R"({"aws_creds":{"AccessKeyId":"AK\r\nX-Injected: 1","SecretAccessKey":"S"}})",
       "invalid token: TokenInfo.aws_creds.AccessKeyId holds a control character (a line "
       "break, say); credentials must be plain text"},
      {"---\naws_creds:\n  AccessKeyId: AK\n  SecretAccessKey: \"" + secret + "\\x00\"\n",
       "invalid token: TokenInfo.aws_creds.SecretAccessKey holds a control character (a line "
       "break, say); credentials must be plain text"},
      {R"({"aws_creds":{"AccessKeyId":"AK","Region":"eu-west-1\r\nX-Injected: 1"}})",
       "invalid token: TokenInfo.aws_creds.Region holds a control character (a line break, "
       "say); credentials must be plain text"},
      {R"({"creds_url":"./creds.json"})",
       "issue fetching creds: AwsCreds.SecretAccessKey holds a control character (a line "
       "break, say); credentials must be plain text"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(Load(text), want) << text;
    // Five of the six cases carry a valid AccessKeyId beside the bad field. Finding it unset shows
    // that all fields are checked before the first one is exported.
    EXPECT_EQ(platform::Getenv("AWS_ACCESS_KEY_ID"), std::nullopt) << text;
  }
  // Other fields are not sent in headers and stay as the token has them.
  TokenInfo t;
  EXPECT_EQ(Load(R"({"aws_creds":{"AccessKeyId":"AK","Expiration":"x\ny"}})", &t), "");
}

TEST_F(LoadTest, ExportSetsOnlyNonEmptyFieldsAndKeepsInheritedOnes) {
  ASSERT_TRUE(platform::Setenv("AWS_SESSION_TOKEN", "inherited").ok());
  // The expiration lies in the past and the load still succeeds: Load does not judge whether
  // credentials have expired.
  ASSERT_EQ(Load(R"({"aws_creds":{"Profile":"work","Expiration":"2000-01-01T00:00:00Z"}})"), "");
  EXPECT_EQ(platform::Getenv("AWS_PROFILE"), std::optional<std::string>("work"));
  EXPECT_EQ(platform::Getenv("AWS_SESSION_TOKEN"), std::optional<std::string>("inherited"));
  EXPECT_EQ(platform::Getenv("AWS_ACCESS_KEY_ID"), std::nullopt);
  EXPECT_EQ(platform::Getenv("AWS_REGION"), std::nullopt);

  // A second load in the same process replaces what is set, both the exported "work" and the
  // inherited session token.
  ASSERT_EQ(Load(R"({"aws_creds":{"Region":"r","Profile":"p","AccessKeyId":"a","SecretAccessKey":"s","SessionToken":"t"}})"), "");
  EXPECT_EQ(platform::Getenv("AWS_REGION"), std::optional<std::string>("r"));
  EXPECT_EQ(platform::Getenv("AWS_PROFILE"), std::optional<std::string>("p"));
  EXPECT_EQ(platform::Getenv("AWS_ACCESS_KEY_ID"), std::optional<std::string>("a"));
  EXPECT_EQ(platform::Getenv("AWS_SECRET_ACCESS_KEY"), std::optional<std::string>("s"));
  EXPECT_EQ(platform::Getenv("AWS_SESSION_TOKEN"), std::optional<std::string>("t"));
}

TEST_F(LoadTest, DebugDumpComesLastWithSecretsMasked) {
  ASSERT_TRUE(platform::Setenv("CORVANE_DEBUG", "true").ok());
  ASSERT_TRUE(platform::Setenv("CORVANE_SESSION_ID", "sess-secret").ok());
  testing::internal::CaptureStdout();
  // This load fails for want of credentials and still prints the dump. "w" appears as "w/", so the
  // dump is made after the directories are normalised; fields without a value are left out.
  std::string err = Load(R"({"product":"p","work_dir":"w"})");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "no auth provided");
  EXPECT_EQ(out,
            "debug: true\n"
            "product: p\n"
            "sid: '********'\n"
            "target_dir: /\n"
            "work_dir: w/\n"
            "\n");

  testing::internal::CaptureStdout();
  // AccessKeyId is printed in clear, while the secret key, the session token and the sid taken
  // from the environment are masked.
  err = Load(R"({"aws_creds":{"AccessKeyId":"AK","SecretAccessKey":"sk-secret","SessionToken":"st-secret"}})");
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "");
  EXPECT_EQ(out,
            "aws_creds:\n"
            "  AccessKeyId: AK\n"
            "  SecretAccessKey: '********'\n"
            "  SessionToken: '********'\n"
            "debug: true\n"
            "sid: '********'\n"
            "target_dir: /\n"
            "work_dir: /\n"
            "\n");

  // The token's own debug key neither starts nor stops the dump.
  ASSERT_TRUE(platform::Unsetenv("CORVANE_DEBUG").ok());
  testing::internal::CaptureStdout();
  Load(R"({"debug":true,"aws_creds":{}})");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(GetUrl, JoinsRelativeAddressesToTheBase) {
  struct Case {
    const char* base;
    const char* address;
    const char* want;
  } cases[] = {
      {"https://api.example", "creds", "https://api.example/creds"},
      {"https://api.example///", "//creds", "https://api.example/creds"},
      {"https://api.example/v1/", "./creds", "https://api.example/v1/./creds"},
      {"https://api.example", "http://other/x", "http://other/x"},
      {"https://api.example", "HTTPS://other/x", "https://api.example/HTTPS://other/x"},
      {"", "creds", "creds"},
      {"", "/etc/creds.json", "/etc/creds.json"},
      {"https://api.example", "", "https://api.example/"},
  };
  for (const auto& c : cases) {
    TokenInfo t;
    t.ApiBaseUrl = c.base;
    EXPECT_EQ(Remote(t, nullptr).GetUrl(c.address), c.want) << c.base << " + " << c.address;
  }
}

}  // namespace
}  // namespace corvane::remote
