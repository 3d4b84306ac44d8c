// ObjectEntry: one item that a listing, a status query or a local walk
// produces, and the not-found error that local and remote status share.
//
// Thread-safety: plain value; the sentinel is immutable.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "transfer/object_url.h"

namespace corvane::transfer {

/// What an item is. A local item carries the type of its path with links
/// followed; a remote one is a directory when listed as a common prefix or
/// when its key ends with `/`, a file otherwise.
enum class ObjectType { kFile, kDirectory, kSymlink, kOther };

struct ObjectEntry {
  ObjectUrl url;
  // Remote only: the ETag without its surrounding `"`.
  std::string etag;
  std::chrono::system_clock::time_point mod_time;
  // Local only: when the file's data or status last changed, as its status
  // said (platform::FileStat::change_time); an upload compares the file
  // against it and mod_time and size once its last byte has been read.
  std::chrono::system_clock::time_point change_time;
  ObjectType type = ObjectType::kFile;
  int64_t size = 0;
  // Remote only: the storage class the listing reports ("GLACIER", ...).
  std::string storage_class;
  // A failure reported in the stream of items; when set, the rest is empty
  // (the type stays kFile, so a consumer that sorts items by type first
  // still reaches the error).
  Error error;
};

/// An entry that only reports `err`.
inline ObjectEntry ErrorEntry(Error err) {
  ObjectEntry e;
  e.error = std::move(err);
  return e;
}

/// The cause attached to every "given object ... not found" error.
const Error& ErrObjectNotFound();

/// "given object <text form> not found", with ErrObjectNotFound() attached.
Error ObjectNotFoundError(const ObjectUrl& url);

}  // namespace corvane::transfer
