// One hop of an HTTP request on a libcurl easy handle: the options it is
// sent with (TLS, proxy, buffers, the headers exactly as asked), and the
// libcurl callbacks through which its head, body and request body pass to
// the request's RequestCallbacks (net/async_client.h); and the errors that
// libcurl's results become. The client that drives the hops (redirects,
// cancellation, the idle limit) is CurlAsyncClient (net/curl_async.h).
// Internal to net/.
//
// Thread-safety: a CurlCall and its easy handle belong to the loop thread
// that runs its request.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.h"
#include "net/async_client.h"
#include "net/http.h"
#include "net/redirect.h"

namespace corvane::net {

/// What one request keeps while it runs, read by libcurl's callbacks.
struct CurlCall {
  /// Made with the call and kept with it for the next request; settings are
  /// reset for every hop.
  CURL* easy = nullptr;

  const Request* req = nullptr;
  Response* resp = nullptr;
  RequestCallbacks* cb = nullptr;
  bool streamed = false;  // the body comes from cb->OnPull
  /// The hop being sent once a redirect was followed; before that the
  /// request itself is (so a request that is never redirected copies none
  /// of its headers).
  std::optional<Hop> hop;
  int redirects = 0;  // followed so far

  // This hop's.
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  size_t body_pos = 0;   // of an in-memory body
  Error callback_error;  // from a callback: the request's outcome
  bool head_done = false;  // the final head has gone to OnHead
  bool drop_body = false;  // this reply is a redirect being followed
  size_t dropped = 0;      // bytes of such a body read so far
  bool paused_recv = false;
  bool paused_send = false;
  /// Bytes that libcurl hands over again after a pause but OnBody already
  /// took (a write callback that pauses leaves its chunk with libcurl).
  size_t skip = 0;

  const std::string& method() const { return hop ? hop->method : req->method; }
  const std::string& url() const { return hop ? hop->url : req->url; }
  const Headers& hop_headers() const { return hop ? hop->headers : req->headers; }
  bool with_body() const;
  /// The hop as NextHop takes it (copied from the request for the first).
  Hop CurrentHop() const;
};

/// Makes `call->easy` ready to send the current hop: every option set anew
/// (the previous request's are reset), `*call->resp` cleared.
void SetUpHop(CurlCall* call);

/// Frees what SetUpHop allocated for the hop.
void EndHop(CurlCall* call);

/// After a hop ended with CURLE_OK: the parts of the reply's head that
/// libcurl knows at its end (status, effective URL, announced length).
void CompleteHead(CurlCall* call);

/// The error of a hop that libcurl ended with `code` (not CURLE_OK), in the
/// client's short form with a TransportError detail.
Error TransportFailure(CURLcode code, long os_errno, const char* errbuf);

}  // namespace corvane::net
