# Writes the build-identity source file. Runs at every build; the file is
# rewritten only when the commit changes, so an unchanged checkout does not
# relink and keeps its first build date.
if(NOT COMMIT)
  execute_process(COMMAND git rev-parse HEAD
                  WORKING_DIRECTORY ${SRC}
                  OUTPUT_VARIABLE COMMIT
                  RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
  if(NOT rc EQUAL 0 OR NOT COMMIT MATCHES "^[0-9a-f]+$")
    set(COMMIT "0000000000000000000000000000000000000000")
  endif()
endif()
string(TOLOWER "${COMMIT}" COMMIT)

set(key "commit=${COMMIT};version=${VERSION};url=${RELEASE_URL};pubkey=${RELEASE_PUBKEY};compiler=${COMPILER_ID} ${COMPILER_VERSION} ${COMPILER_NOTE}")
if(EXISTS ${OUT})
  file(STRINGS ${OUT} first LIMIT_COUNT 1)
  if(first STREQUAL "// ${key}")
    return()
  endif()
endif()

# string(TIMESTAMP) takes SOURCE_DATE_EPOCH when it is set.
string(TIMESTAMP DATE "%Y-%m-%dT%H:%M:%SZ" UTC)

if(COMPILER_ID STREQUAL "GNU")
  set(COMPILER "GCC ${COMPILER_VERSION}")
else()
  set(COMPILER "${COMPILER_ID} ${COMPILER_VERSION}")
endif()
# A cross toolchain says which one it is: "GCC 12.2.0 (mingw-w64)".
if(COMPILER_NOTE)
  string(APPEND COMPILER " (${COMPILER_NOTE})")
endif()

file(WRITE ${OUT} "// ${key}
#include \"base/build_info.h\"
namespace corvane::build {
const char* const kVersion = \"${VERSION}\";
const char* const kCommit = \"${COMMIT}\";
const char* const kDate = \"${DATE}\";
const char* const kCompiler = \"${COMPILER}\";
const char* const kReleaseUrl = \"${RELEASE_URL}\";
const char* const kReleasePubkey = \"${RELEASE_PUBKEY}\";
}  // namespace corvane::build
")
