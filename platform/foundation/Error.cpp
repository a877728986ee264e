/*
 * Builds an error's text; without a description, domain and code stand alone.
 */
#include "platform/foundation/Error.h"

namespace foundation {

std::string Error::localizedDescription() const {
    std::string text = domain + " " + std::to_string(code);
    if (!description.empty()) text += ": " + description;
    return text;
}

}  // namespace foundation
