// The AWS shared config and credentials files as Windows editors save them:
// Notepad's UTF-8 with a byte order mark and its "Unicode" (UTF-16 with a
// mark), with CR LF line ends. They read like any other; a form that cannot
// be read is named on one line with its file.
#include "s3/config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fake_http.h"

namespace corvane::s3 {
namespace {

using testing::FixedEnv;

// Writes AWS config and credentials text to temporary files in several encodings and loads them
// through LoadConfig, which gets its environment from a fixed map instead of the process. One test
// expects the same region and keys from each readable form; the other expects the exact error text
// for two forms that are refused. The paths travel in AWS_CONFIG_FILE and
// AWS_SHARED_CREDENTIALS_FILE, so a file must be written before its map is handed to LoadConfig.
std::string WriteSharedFile(const std::string& name, const std::string& bytes) {
  const std::string path = ::testing::TempDir() + "/config-test-" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Widens each character to two bytes by adding a zero, which is right for ASCII input alone. "["
// becomes FF FE 5B 00 in little endian and FE FF 00 5B in big endian, mark included.
std::string SharedUtf16(const std::string& ascii, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    if (big_endian) out.push_back('\0');
    out.push_back(c);
    if (!big_endian) out.push_back('\0');
  }
  return out;
}

TEST(SharedFiles, ReadAsWindowsEditorsSaveThem) {
  const std::string config = "[profile work]\r\nregion = eu-central-1\r\n";
  const std::string credentials =
      "[work]\r\naws_access_key_id = FILEKEY\r\naws_secret_access_key = FILESECRET\r\n";
  struct Form {
    const char* name;
    std::string (*encode)(const std::string&);
  };
  const Form forms[] = {
      {"utf-8", [](const std::string& t) { return t; }},
      {"utf-8 with its mark", [](const std::string& t) { return "\xEF\xBB\xBF" + t; }},
      {"utf-16le", [](const std::string& t) { return SharedUtf16(t, false); }},
      {"utf-16be", [](const std::string& t) { return SharedUtf16(t, true); }},
  };
  int n = 0;
  for (const Form& f : forms) {
    // The form names hold spaces, so files are named by a counter instead: form1-config,
    // form1-credentials, then form2 and so on, and no form overwrites another's files.
    const std::string tag = "form" + std::to_string(++n);
    std::map<std::string, std::string> env = {
        {"HOME", "/nonexistent"},
        {"AWS_PROFILE", "work"},
        {"AWS_CONFIG_FILE", WriteSharedFile(tag + "-config", f.encode(config))},
        {"AWS_SHARED_CREDENTIALS_FILE", WriteSharedFile(tag + "-credentials", f.encode(credentials))}};
    Result<Config> cfg = LoadConfig(FixedEnv(env));
    ASSERT_TRUE(cfg.ok()) << f.name << ": " << cfg.error().message();
    EXPECT_EQ(cfg->region, "eu-central-1") << f.name;
    EXPECT_EQ(Setting(cfg->settings, "aws_access_key_id"), "FILEKEY") << f.name;
    EXPECT_EQ(Setting(cfg->settings, "aws_secret_access_key"), "FILESECRET") << f.name;
  }
}

TEST(SharedFiles, AnEncodingThatCannotBeReadIsNamedOnOneLine) {
  // The explicit length of 8 keeps the zero bytes; without it the string would end after FF FE.
  // Those two bytes also begin UTF-16LE text, and it is the two zeros after them that make the
  // mark UTF-32LE.
  const std::string utf32 = WriteSharedFile("utf32", std::string("\xFF\xFE\0\0[\0\0\0", 8));
  // Cutting two bytes removes the mark, so the file starts with 5B 00 and its encoding can be told
  // only from the zeros between the letters.
  const std::string unmarked = WriteSharedFile("unmarked", SharedUtf16("[default]\r\n", false).substr(2));
  const std::pair<std::string, std::string> rows[] = {
      {utf32, "SharedConfigLoadError: failed to load config file, " + utf32 +
                  ": the file is UTF-32LE text, which is not read: save it as UTF-8"},
      {unmarked, "SharedConfigLoadError: failed to load config file, " + unmarked +
                     ": the file looks like UTF-16LE text without a byte order mark, which is "
                     "not read: save it as UTF-8"},
  };
  for (const auto& [path, want] : rows) {
    // The wanted text says "config file" for both variables, so a credentials file that cannot be
    // read gives the same message.
    for (const char* var : {"AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE"}) {
      Result<Config> cfg = LoadConfig(FixedEnv({{"HOME", "/nonexistent"}, {var, path}}));
      ASSERT_FALSE(cfg.ok()) << var;
      EXPECT_EQ(cfg.error().message(), want) << var;
      EXPECT_EQ(cfg.error().code(), "SharedConfigLoadError") << var;
    }
  }
}

}  // namespace
}  // namespace corvane::s3
