// Thread-safety: the sentinel is created once, race-free (function static).
#include "transfer/object_entry.h"

namespace corvane::transfer {

const Error& ErrObjectNotFound() {
  static const Error err = Error::New("object not found");
  return err;
}

Error ObjectNotFoundError(const ObjectUrl& url) {
  return Error::WithCause("given object " + ToString(url) + " not found", ErrObjectNotFound());
}

}  // namespace corvane::transfer
