#pragma once
#include <string>

#include "platform/foundation/Error.h"

namespace foundation {

// Stores an error of kFoundationErrorDomain where the caller asked for one. Always false, so that a
// failing step reads `return failWith(error, code, "...")`.
inline bool failWith(Error* error, long long code, std::string text) {
    if (error) *error = Error(kFoundationErrorDomain, code, std::move(text));
    return false;
}

inline bool readFailure(Error* error, std::string text) {
    return failWith(error, PropertyListReadCorrupt, std::move(text));
}

inline bool writeFailure(Error* error, std::string text) {
    return failWith(error, PropertyListWriteInvalid, std::move(text));
}

}  // namespace foundation
