// How the S3 module sends HTTP: through net::Do by default, or through a
// fake in tests.
//
// Thread-safety: a Sender must be callable from many threads at once.
#pragma once

#include <functional>

#include "base/context.h"
#include "net/http.h"

namespace corvane::s3 {

/// Same contract as net::Do.
using Sender = std::function<Error(const Context&, const net::Request&, net::Response*,
                                   const net::BodySink&)>;

/// net::Do.
Sender DefaultSender();

}  // namespace corvane::s3
