/*
 * Maps failure numbers to fixed texts and throws them as Fault, Raise taking its description from
 * FaultText.
 */
#include "platform/Fault.h"

namespace q42 {

const char* FaultText(int32_t number) noexcept {
  switch (number) {
    case kInvalidCall: return "Invalid procedure call or argument";
    case kOverflow: return "Overflow";
    case kOutOfMemory: return "Out of memory";
    case kSubscriptOutOfRange: return "Subscript out of range";
    case kDivisionByZero: return "Division by zero";
    case kTypeMismatch: return "Type mismatch";
    case kInternalError: return "Internal error";
    case kFileNotFound: return "File not found";
    case kObjectMissing: return "Object variable or With block variable not set";
    case kInvalidUseOfNull: return "Invalid use of Null";
    case kNotSupported: return "Object doesn't support this property or method";
    case kInvalidPicture: return "Invalid picture";
    // An unlisted number, say 1000, still gets a text, so the result is never null and Raise can
    // build its string from it.
    default: return "Application-defined or object-defined error";
  }
}

// The source is left to Fault's default argument; Raise(11) throws number 11 with "Division by
// zero".
void Raise(int32_t number) {
  throw Fault(number, FaultText(number));
}

}  // namespace q42
