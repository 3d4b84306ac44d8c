// Shared test data: a small release image with signatures by the development
// key (tests/fixtures/release-dev-key.pem) over several claims, and, for
// contrast, one by another key. A claim is the text
// "corvane-cli/<version>/<os>_<arch>/<sha256 hex of the image>".
#pragma once

namespace corvane::update::testing {

// Public half of tests/fixtures/release-dev-key.pem, Base64 of the raw key.
inline constexpr char kDevPubkey[] = "lf+tzsNEORkKqbNkpF5PlhE34WBAkQG2hMGVdx6eWkM=";
// The public half of an unrelated key.
inline constexpr char kOtherPubkey[] = "83sRrwXTSt4u0F8HwX3lN7VWa+0j9p4CZqybJOSk+Ls=";

inline constexpr char kImage[] = "#!/bin/sh\necho corvane 0.2.0\n";
// The claim "corvane-cli/0.2.0/linux_amd64/<sha256 of kImage>" signed with
// the development key: the release as the tests publish it.
inline constexpr char kImageSig[] =
    "DgBUfTZvYzTucB66X+eAWgWJwvnJxRU9OBeCQ33eEe6lD9+7zjn9NSwivIipe3w696WHcSD+NP+TyLwGc82hDw==";
// The same image claimed as version 0.1.5 (an older release).
inline constexpr char kImageSigVersion015[] =
    "i0kbBRAleE+Ofa0B+/LtRcePOA8XUiSwYrz9e+LJC8d1If+rO8nK7QX3NPQvlI4LFsMVTXWy0mJ2Gcg91USGAw==";
// The same image claimed for windows_amd64.
inline constexpr char kImageSigWindows[] =
    "p1PuK/VJkhoxFCRSV+vmqYjo1GJGxjQ7wlc9gAx4C3dG6UtE62C24wwAWxCTfZ7cZ+L5ZbUzGzCwTAzaNnCqDw==";
// The signature of kImage's bytes alone, the way releases were once signed.
inline constexpr char kImageSigBytesOnly[] =
    "JU0CmSNHMueaEy8/srTiReeIpl8m9bN+li1ka4VsT/Szirh0/GtGFHqoNm3I/ghnNwhi+Ij1AfCSSGeX9ms3DQ==";
// The 0.2.0 linux_amd64 claim signed with the unrelated key.
inline constexpr char kImageSigOtherKey[] =
    "XOqTzdfZZuq7rsQagDCM037pm6kCdfw53rLcRFK1ZALLHtVlkN/vBdWgK8c2UsvTH44+3kCaUxvSg6yb/SIOBw==";

}  // namespace corvane::update::testing
