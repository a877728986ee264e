/*
 * Registers MoodScrollView with the class registry under the name interface files use.
 */
#include "app/core/controls/MoodScrollView.h"

#include "platform/ui/ViewClassRegistry.h"

namespace {
const ui::ViewClassRegistration registration(
    [](ui::ViewClassRegistry& r) { r.registerClass<MoodScrollView>("MoodScrollView", "ScrollView"); });
}  // namespace
