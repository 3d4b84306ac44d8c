/*
 * Packs a failed reply into an Error that callers can test by sentinel or open up for its details.
 */
#include "remote/httperr.h"

#include <memory>

namespace corvane::remote {

const corvane::Error& ErrHttpStatus() {
  static const corvane::Error err = corvane::Error::New("http error");
  return err;
}

std::string HTTPError::Error() const {
  std::string out = Method + " " + Url + ": " + std::to_string(StatusCode);
  if (!Raw.empty()) out.append(" - ").append(Raw);
  return out;
}

corvane::Error HTTPError::Unmarshal(std::string_view type_name,
                                    const std::vector<JsonField>& fields) const {
  Result<Json> doc = ParseJson(Raw);
  if (!doc.ok()) return doc.error();
  return ReadObject(*doc, type_name, fields);
}

corvane::Error HTTPError::AsError() const {
  // The detail is a shared copy, so the error outlives this record, which checkResponse keeps on
  // its stack.
  return corvane::Error::WithDetail(Error(), std::make_shared<HTTPError>(*this), Err);
}

}  // namespace corvane::remote
