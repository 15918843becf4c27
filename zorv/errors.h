// The mapper's error values and its programming-error exception.
//
// The three error values are made once and compared by identity (err.Is(ErrRecordNotFound())).
// A programming error (a callback with no place to go, a record handed to the wrong mapper, a
// record type without a mapper, ...) throws ProgrammingError with a text that names the fault.

#ifndef VESK_ZORV_ERRORS_H_
#define VESK_ZORV_ERRORS_H_

#include <stdexcept>
#include <string>

#include "base/error.h"

namespace zorv {

// "zorv.RecordNotFound": no row where one was expected.
const base::Error& ErrRecordNotFound();
// "zorv.MultipleRecords": more than one row where one was expected.
const base::Error& ErrMultipleRecords();
// "zorv.InvalidColumns": a single value was asked of a result that is not one column.
const base::Error& ErrInvalidColumns();

class ProgrammingError : public std::logic_error {
 public:
  explicit ProgrammingError(const std::string& what) : std::logic_error(what) {}
};

}  // namespace zorv

#endif  // VESK_ZORV_ERRORS_H_
