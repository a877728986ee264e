#pragma once
// Waits for the shared image loader's decodes in flight and delivers their answers on the main queue.
#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/ImageLoader.h"

namespace testsupport {
inline void settleImageLoads() {
    auto loader = ui::ImageLoader::shared();
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return loader->pendingCount() == 0; }, 10));
    foundation::RunLoop::runUntilIdle();
}
}  // namespace testsupport
