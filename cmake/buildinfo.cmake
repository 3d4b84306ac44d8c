# Writes the build-identity source file and, for a Windows build, the
# version resource of the program. Runs at every build; the files are
# rewritten only when what they say changes, so an unchanged checkout does
# not relink and keeps its first build date.
#
# The build date is the time of that first build, or SOURCE_DATE_EPOCH when
# it is set in the build's environment (a release build sets it to the
# commit's time, so that two builds of one commit give the same bytes).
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
# A change to this script or the resource's template writes the files anew.
file(SHA256 ${CMAKE_CURRENT_LIST_FILE} script_hash)
string(APPEND key ";script=${script_hash}")
if(RC_OUT)
  file(SHA256 ${RC_TEMPLATE} template_hash)
  string(APPEND key ";rc=${template_hash}")
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(APPEND key ";date=$ENV{SOURCE_DATE_EPOCH}")
endif()
set(up_to_date TRUE)
foreach(out ${OUT} ${RC_OUT})
  set(first "")
  if(EXISTS ${out})
    file(STRINGS ${out} first LIMIT_COUNT 1)
  endif()
  if(NOT first STREQUAL "// ${key}")
    set(up_to_date FALSE)
  endif()
endforeach()
if(up_to_date)
  return()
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

# The release key sits in the image behind a fixed tag, and the program reads
# it from those very bytes: scripts/sign-release finds the key a build
# trusts there, without a way into the program to ask it.
set(KEY_TAG "corvane-cli-release-key=")
string(LENGTH "${KEY_TAG}" KEY_TAG_LENGTH)

file(WRITE ${OUT} "// ${key}
#include \"base/build_info.h\"
namespace corvane::build {
namespace {
const char kTaggedReleasePubkey[] = \"${KEY_TAG}${RELEASE_PUBKEY}\";
}  // namespace
const char* const kVersion = \"${VERSION}\";
const char* const kCommit = \"${COMMIT}\";
const char* const kDate = \"${DATE}\";
const char* const kCompiler = \"${COMPILER}\";
const char* const kReleaseUrl = \"${RELEASE_URL}\";
const char* const kReleasePubkey = kTaggedReleasePubkey + ${KEY_TAG_LENGTH};
}  // namespace corvane::build
")

if(RC_OUT)
  # FILEVERSION and PRODUCTVERSION are four 16-bit numbers: the leading
  # numbers of the version text ("v1.2.3-rc1" gives 1,2,3,0), zeros where it
  # has none. The texts carry the version exactly as `version` prints it.
  set(numbers 0 0 0 0)
  if(VERSION MATCHES "^v?([0-9]+)(\\.([0-9]+))?(\\.([0-9]+))?(\\.([0-9]+))?")
    set(numbers)
    foreach(i 1 3 5 7)
      set(n "${CMAKE_MATCH_${i}}")
      if(n STREQUAL "" OR n GREATER 65535)
        set(n 0)
      endif()
      math(EXPR n "${n}")  # drops leading zeros
      list(APPEND numbers ${n})
    endforeach()
  endif()
  string(REPLACE ";" "," NUMBERS "${numbers}")
  # A quote in a resource string is written twice.
  string(REPLACE "\"" "\"\"" RC_VERSION "${VERSION}")
  file(READ ${RC_TEMPLATE} template)
  string(CONFIGURE "${template}" body @ONLY)
  file(WRITE ${RC_OUT} "// ${key}\n${body}")
endif()
