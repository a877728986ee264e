#pragma once
#include <string>
#include <string_view>

#include "platform/foundation/String.h"
#include "platform/graphics/AttributedString.h"

namespace ui {

// The editing steps that text fields and text views share. Ranges count UTF-16 units.

// The range clamped to the text, its ends moved off the second half of a surrogate pair.
foundation::Range snappedRange(std::string_view text, foundation::Range range);
// What Backspace removes: the selection, else the character before the cursor (a surrogate pair whole);
// empty at the start of the text.
foundation::Range backwardDeletionRange(std::string_view text, foundation::Range selection);
// The text with a range replaced by new text of the given attributes.
graphics::AttributedString replacingCharacters(const graphics::AttributedString& text, foundation::Range range,
                                               const std::string& replacement,
                                               const graphics::TextAttributes& attributes);

}  // namespace ui
