// The sentinels that the platform attaches to its file-system failures; the
// same values on every host.
//
// Thread-safety: immutable values.
#include "platform/fs.h"

namespace corvane::platform {

const Error& ErrNotExist() {
  static const Error err = Error::New("file does not exist");
  return err;
}

const Error& ErrExist() {
  static const Error err = Error::New("file already exists");
  return err;
}

const Error& ErrFileInUse() {
  static const Error err = Error::New("the file is in use by another program");
  return err;
}

const Error& ErrIsLink() {
  static const Error err = Error::New("a link stands at that name");
  return err;
}

const Error& ErrTooManyOpenFiles() {
  static const Error err = Error::New("too many open files");
  return err;
}

}  // namespace corvane::platform
