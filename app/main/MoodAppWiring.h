#pragma once
#include <memory>

#include "app/core/MoodAppDelegate.h"

// The hooks through which the core reaches the rooms above it, as the program fills them at launch. Tests
// that use a delegate without launching it install them the same way.
MoodAppDelegateHooks moodAppWiringHooks(const std::weak_ptr<MoodAppDelegate>& delegate);
