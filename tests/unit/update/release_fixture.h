// Shared test data: a small release image signed with the development key
// (tests/fixtures/release-dev-key.pem) and, for contrast, with another key.
#pragma once

namespace corvane::update::testing {

// Public half of tests/fixtures/release-dev-key.pem, Base64 of the raw key.
inline constexpr char kDevPubkey[] = "lf+tzsNEORkKqbNkpF5PlhE34WBAkQG2hMGVdx6eWkM=";
// The public half of an unrelated key.
inline constexpr char kOtherPubkey[] = "1/ggLaIlnve2kFKh4AhMDYq2XQuNqI9WohKmhH2UNC8=";

inline constexpr char kImage[] = "#!/bin/sh\necho corvane 0.2.0\n";
// kImage signed with the development key.
inline constexpr char kImageSig[] =
    "JU0CmSNHMueaEy8/srTiReeIpl8m9bN+li1ka4VsT/Szirh0/GtGFHqoNm3I/ghnNwhi+Ij1AfCSSGeX9ms3DQ==";
// kImage signed with the unrelated key.
inline constexpr char kImageSigOtherKey[] =
    "ECkz83XKq8lTSDv938rOXlUaemT8xoFN4AfkLn4hdUyWorvAxPQRJ7tgDr4XcmVTKmsku8Qkf25DxkcOdvofDQ==";

}  // namespace corvane::update::testing
