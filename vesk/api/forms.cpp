// The fixed texts of the equality messages.

#include "vesk/api/detail/forms.h"

namespace vesk::api::detail {

// The message is the same for every record type, so no name is passed in.
base::Error OperandNothingError() { return base::Error::New("that == nil && this != nil"); }

// The record name comes without the asterisk: "Event" gives "that is not of type *Event".
base::Error OperandTypeError(std::string_view record) {
  return base::Error::New("that is not of type *" + std::string(record));
}

// Differs from OperandNothingError in that the operand's type is known and can be named.
base::Error OperandNullError(std::string_view record) {
  return base::Error::New("that is type *" + std::string(record) + " but is nil && this != nil");
}

// The mirror case of OperandNullError: here the operand exists and the receiver does not.
base::Error ReceiverAbsentError(std::string_view record) {
  return base::Error::New("that is type *" + std::string(record) +
                          " but is not nil && this == nil");
}

// Both values arrive as finished text: "Index", "1" and "2" give "Index this(1) Not Equal
// that(2)".
base::Error DifferenceError(std::string_view field, std::string_view a, std::string_view b) {
  std::string text(field);
  text += " this(";
  text += a;
  text += ") Not Equal that(";
  text += b;
  text += ')';
  return base::Error::New(std::move(text));
}

base::Error ElementError(std::string_view field, size_t index, std::string_view a,
                         std::string_view b) {
  // The position stands after both operands, so "Items", 2, "a", "b" give "Items this[2](a) Not
  // Equal that[2](b)".
  const std::string i = std::to_string(index);
  std::string text(field);
  text += " this[" + i + "](";
  text += a;
  text += ") Not Equal that[" + i + "](";
  text += b;
  text += ')';
  return base::Error::New(std::move(text));
}

base::Error MissingOperandFieldError(std::string_view field) {
  std::string f(field);
  return base::Error::New("this." + f + " != nil && that1." + f + " == nil");
}

}  // namespace vesk::api::detail
