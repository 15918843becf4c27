/*
 * Each error is a function-local static, built on the first call under the language's thread-safe
 * initialization, so no static-initialization order matters.
 */
#include "zorv/errors.h"

namespace zorv {

const base::Error& ErrRecordNotFound() {
  static const base::Error err = base::Error::New("zorv.RecordNotFound");
  return err;
}

const base::Error& ErrMultipleRecords() {
  static const base::Error err = base::Error::New("zorv.MultipleRecords");
  return err;
}

const base::Error& ErrInvalidColumns() {
  static const base::Error err = base::Error::New("zorv.InvalidColumns");
  return err;
}

}  // namespace zorv
