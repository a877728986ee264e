/*
 * The answer is fixed at compile time by MOODDIARY_DEBUG_BUILD.
 */
#include "app/core/MobileUsable.h"

bool MobileUsable::isDebugBuild() {
#ifdef MOODDIARY_DEBUG_BUILD
    return true;
#else
    return false;
#endif
}
