/*
 * Holds blocks in one process-wide list until a shell reports a drawn frame, then hands them to
 * the main queue in the order they came.
 */
#include "platform/ui/NextFrame.h"

#include <utility>
#include <vector>

#include "platform/foundation/Queue.h"

namespace ui {

namespace {
struct FrameState {
    std::vector<std::function<void()>> waiting;
    std::size_t drawn = 0;
};
FrameState& state() {
    static FrameState frames;
    return frames;
}
}  // namespace

void performAfterNextFrame(std::function<void()> block) {
    if (block) state().waiting.push_back(std::move(block));
}

void frameDrawn() {
    auto& frames = state();
    ++frames.drawn;
    // Taking the list out first leaves a block added from here on to wait for the next frame.
    auto blocks = std::move(frames.waiting);
    frames.waiting.clear();
    for (auto& block : blocks) foundation::Queue::main()->async(std::move(block));
}

std::size_t framesDrawn() { return state().drawn; }

void resetFrameState() {
    state().waiting.clear();
    state().drawn = 0;
}

}  // namespace ui
