// Signature V4: the S3 API documentation's worked examples, and a table of
// requests signed both here and by botocore's signer.
#include "s3/sigv4.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/crypto.h"
#include "s3/endpoint.h"
#include "s3/sigv4_keys.h"

namespace corvane::s3 {
namespace {

using std::chrono::system_clock;

const Credentials kDocKeys{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                           "", "test"};
const char* kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

system_clock::time_point DocTime() {
  return system_clock::from_time_t(1369353600);  // 2013-05-24T00:00:00Z
}

std::string SignatureOf(const net::Headers& headers) {
  for (const auto& h : headers) {
    if (h.name == "Authorization") return h.value.substr(h.value.find("Signature=") + 10);
  }
  return "";
}

std::string AuthOf(const net::Headers& headers) {
  for (const auto& h : headers) {
    if (h.name == "Authorization") return h.value;
  }
  return "";
}

struct DocExample {
  const char* name;
  SigningInput in;
  const char* signature;
};

TEST(SigV4, MatchesTheDocumentedExamples) {
  std::vector<DocExample> examples = {
      {"GET object with Range",
       {"GET", "examplebucket.s3.amazonaws.com", "/test.txt", {},
        {{"Range", "bytes=0-9"}, {"x-amz-content-sha256", kEmptyHash}}, kEmptyHash},
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT object",
       {"PUT", "examplebucket.s3.amazonaws.com", "/" + UriEncode("test$file.text", true), {},
        {{"Date", "Fri, 24 May 2013 00:00:00 GMT"},
         {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
         {"x-amz-content-sha256", crypto::Hex(crypto::Sha256("Welcome to Amazon S3."))}},
        crypto::Hex(crypto::Sha256("Welcome to Amazon S3."))},
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET bucket lifecycle",
       {"GET", "examplebucket.s3.amazonaws.com", "/", {{"lifecycle", ""}},
        {{"x-amz-content-sha256", kEmptyHash}}, kEmptyHash},
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"ListObjects",
       {"GET", "examplebucket.s3.amazonaws.com", "/", {{"prefix", "J"}, {"max-keys", "2"}},
        {{"x-amz-content-sha256", kEmptyHash}}, kEmptyHash},
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (DocExample& ex : examples) {
    Sign(&ex.in, kDocKeys, "us-east-1", "s3", DocTime());
    EXPECT_EQ(SignatureOf(ex.in.headers), ex.signature) << ex.name;
  }
}

TEST(SigV4, TheDerivedKeyIsTheDocumentedOne) {
  // The signing key of the Signature V4 documentation's example.
  EXPECT_EQ(crypto::Hex(DeriveSigningKey("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215",
                                         "us-east-1", "iam")),
            "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

TEST(SigV4, KeptKeysSignAsKeysDerivedAfresh) {
  // One set of credentials signs, in turn, requests of two days, three
  // regions and two services, again and again; each signature must be the
  // one that credentials without kept keys give.
  const Credentials kept = kDocKeys;
  Credentials fresh = kDocKeys;
  fresh.signing_keys = nullptr;
  struct Step {
    system_clock::time_point at;
    const char* region;
    const char* service;
  } steps[] = {
      {DocTime(), "us-east-1", "s3"},
      {DocTime() + std::chrono::hours(23) + std::chrono::minutes(59), "us-east-1", "s3"},
      {DocTime(), "eu-west-1", "s3"},
      {DocTime(), "us-east-1", "sts"},
      {DocTime() + std::chrono::hours(24), "us-east-1", "s3"},  // the next day
      {DocTime(), "ap-south-1", "s3"},
      {DocTime(), "us-west-2", "s3"},  // more scopes than the keys kept
      {DocTime(), "us-east-1", "s3"},
      {DocTime() + std::chrono::hours(24), "us-east-1", "s3"},
  };
  for (int round = 0; round < 3; ++round) {
    for (const Step& st : steps) {
      SigningInput a{"GET", "h", "/k", {}, {{"X-Amz-Content-Sha256", kEmptyHash}}, kEmptyHash};
      SigningInput b = a;
      Sign(&a, kept, st.region, st.service, st.at);
      Sign(&b, fresh, st.region, st.service, st.at);
      EXPECT_EQ(AuthOf(a.headers), AuthOf(b.headers))
          << round << " " << st.region << " " << st.service << " " << AmzDate(st.at);
    }
  }
  // And the documented signature from kept keys, twice over.
  for (int i = 0; i < 2; ++i) {
    SigningInput in{"GET", "examplebucket.s3.amazonaws.com", "/test.txt", {},
                    {{"Range", "bytes=0-9"}, {"x-amz-content-sha256", kEmptyHash}}, kEmptyHash};
    Sign(&in, kept, "us-east-1", "s3", DocTime());
    EXPECT_EQ(SignatureOf(in.headers),
              "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  }
}

TEST(SigV4, ACopyWhoseSecretChangedSignsWithItsOwnSecret) {
  Credentials first = kDocKeys;
  Credentials second = first;  // shares the kept keys
  second.secret_access_key = "another secret";
  Credentials second_fresh = second;
  second_fresh.signing_keys = nullptr;
  SigningInput a{"GET", "h", "/k", {}, {{"X-Amz-Content-Sha256", kEmptyHash}}, kEmptyHash};
  SigningInput b = a, c = a;
  Sign(&a, first, "us-east-1", "s3", DocTime());
  Sign(&b, second, "us-east-1", "s3", DocTime());
  Sign(&c, second_fresh, "us-east-1", "s3", DocTime());
  EXPECT_NE(SignatureOf(a.headers), SignatureOf(b.headers));
  EXPECT_EQ(SignatureOf(b.headers), SignatureOf(c.headers));
}

TEST(SigV4, ManyThreadsSignWithOneSetOfCredentials) {
  const Credentials kept = kDocKeys;
  Credentials fresh = kDocKeys;
  fresh.signing_keys = nullptr;
  const char* regions[] = {"us-east-1", "eu-west-1", "us-west-2"};
  std::vector<std::string> want;
  for (const char* r : regions) {
    SigningInput in{"GET", "h", "/k", {}, {{"X-Amz-Content-Sha256", kEmptyHash}}, kEmptyHash};
    Sign(&in, fresh, r, "s3", DocTime());
    want.push_back(SignatureOf(in.headers));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> signers;
  for (int t = 0; t < 8; ++t) {
    signers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const size_t r = static_cast<size_t>(t + i) % 3;
        SigningInput in{"GET", "h", "/k", {}, {{"X-Amz-Content-Sha256", kEmptyHash}}, kEmptyHash};
        Sign(&in, kept, regions[r], "s3", DocTime());
        if (SignatureOf(in.headers) != want[r]) ++wrong;
      }
    });
  }
  for (std::thread& t : signers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(SigV4, SessionTokenIsSignedAndSent) {
  SigningInput in{"GET", "h", "/", {}, {{"X-Amz-Content-Sha256", kEmptyHash}}, kEmptyHash};
  Credentials c = kDocKeys;
  c.session_token = "TOKEN";
  Sign(&in, c, "us-east-1", "s3", DocTime());
  EXPECT_NE(AuthOf(in.headers).find("x-amz-security-token"), std::string::npos);
  EXPECT_NE(CanonicalRequest(in).find("x-amz-security-token:TOKEN\n"), std::string::npos);
}

TEST(SigV4, UnsignedHeadersStayOutOfTheSignature) {
  SigningInput a{"PUT", "h", "/k", {}, {{"X-Amz-Content-Sha256", kEmptyHash}}, kEmptyHash};
  SigningInput b = a;
  b.headers.push_back({"User-Agent", "x"});
  b.headers.push_back({"Expect", "100-continue"});
  Sign(&a, kDocKeys, "us-east-1", "s3", DocTime());
  Sign(&b, kDocKeys, "us-east-1", "s3", DocTime());
  EXPECT_EQ(SignatureOf(a.headers), SignatureOf(b.headers));
}

TEST(UriEncode, KeepsUnreservedAndOptionallySlash) {
  EXPECT_EQ(UriEncode("a b/c+d~e%f", true), "a%20b/c%2Bd~e%25f");
  EXPECT_EQ(UriEncode("a/b", false), "a%2Fb");
  EXPECT_EQ(UriEncode("\xc3\xa9", true), "%C3%A9");
}

// One request both signers see.
struct CrossCase {
  std::string method;
  std::string key;
  QueryParams query;
  net::Headers headers;
  std::string body;
  std::string region;
  std::string token;
};

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

TEST(SigV4, AgreesWithBotocore) {
#ifdef _WIN32
  GTEST_SKIP() << "compares with botocore run by the host's Python, which a Windows program "
                  "cannot start under Wine; the signer is the same code on every host";
#endif
  std::vector<CrossCase> cases = {
      {"GET", "plain.txt", {}, {}, "", "us-east-1", ""},
      {"GET", "with space/and more.txt", {}, {{"Range", "bytes=0-99"}}, "", "eu-west-1", ""},
      {"PUT", "unicod\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.bin", {}, {{"Content-Type", "text/plain"}},
       "hello", "us-west-2", "SESSIONTOKEN"},
      {"PUT", "a+b~c%d.txt", {}, {}, "x", "us-east-1", ""},
      {"GET", "", {{"list-type", "2"}, {"prefix", "dir/sub dir/"}}, {}, "", "us-east-1", ""},
      {"GET", "", {{"list-type", "2"}, {"prefix", ""}, {"continuation-token", "+/a=b&c"}}, {}, "",
       "ap-south-1", ""},
      {"GET", "prefix//./../x", {}, {}, "", "us-east-1", ""},
      {"POST", "big file.iso", {{"uploads", ""}}, {{"Content-Type", "application/octet-stream"}},
       "", "us-east-1", ""},
      {"PUT", "big file.iso", {{"partNumber", "2"}, {"uploadId", "a/b+c=="}}, {}, "part", "us-east-1",
       ""},
      {"HEAD", "", {}, {}, "", "us-east-1", ""},
  };
  const Credentials keys{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", "t",
                         std::nullopt};
  Result<Endpoint> ep = ResolveEndpoint("http://127.0.0.1:9000", "us-east-1", false, "bucket");
  ASSERT_TRUE(ep.ok());

  std::string json = "[";
  std::vector<std::string> ours;
  for (const CrossCase& c : cases) {
    Target t = Address(*ep, "bucket", c.key, CanonicalQuery(c.query));
    std::string hash = crypto::Hex(crypto::Sha256(c.body));
    SigningInput in{c.method, t.host, t.path, c.query, c.headers, hash};
    in.headers.push_back({"X-Amz-Content-Sha256", hash});
    Credentials k = keys;
    k.session_token = c.token;
    Sign(&in, k, c.region, "s3", DocTime());
    ours.push_back(AuthOf(in.headers));

    if (json.size() > 1) json += ",";
    json += "{\"method\":" + JsonString(c.method) + ",\"url\":" + JsonString(t.url) +
            ",\"headers\":[";
    for (size_t i = 0; i < c.headers.size(); ++i) {
      if (i) json += ",";
      json += "[" + JsonString(c.headers[i].name) + "," + JsonString(c.headers[i].value) + "]";
    }
    json += "],\"body\":" + JsonString(c.body) + ",\"region\":" + JsonString(c.region) +
            ",\"access_key\":" + JsonString(k.access_key_id) +
            ",\"secret_key\":" + JsonString(k.secret_access_key) +
            ",\"token\":" + JsonString(c.token) + ",\"time\":\"20130524T000000Z\"}";
  }
  json += "]";

  std::string input = ::testing::TempDir() + "/botocore_cases.json";
  std::ofstream(input) << json;
  std::string cmd = "/usr/bin/python3 " CORVANE_SOURCE_DIR "/tests/unit/s3/botocore_sign.py < " +
                    input;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ASSERT_EQ(pclose(p), 0) << out;
  std::istringstream lines(out);
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string theirs;
    ASSERT_TRUE(std::getline(lines, theirs)) << "botocore gave too few lines";
    EXPECT_EQ(ours[i], theirs) << "case " << i << " key '" << cases[i].key << "'";
  }
}

}  // namespace
}  // namespace corvane::s3
