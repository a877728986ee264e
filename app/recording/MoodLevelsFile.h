#pragma once
#include "platform/foundation/Value.h"

// The level dictionaries in use, as stored (index 0 is level 10): the user's "mood.plist" when it exists and
// can serve as ten levels, else the bundle's. Empty only when neither can be read (logged).
foundation::Array moodLevelsArrayInUse();
