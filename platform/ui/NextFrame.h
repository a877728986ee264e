#pragma once
#include <cstddef>
#include <functional>

namespace ui {

// Work put off until the screen has shown its next frame, such as launch work that would hold up the first
// one. The block goes to the main queue once a shell has drawn the screen (a later turn, so the frame is out
// before it runs). The shells report every frame they draw with frameDrawn(). Main thread only.
void performAfterNextFrame(std::function<void()> block);
void frameDrawn();
// Frames drawn since the interface state was last reset.
std::size_t framesDrawn();
// Drops the blocks still waiting and the count (with the rest of the interface state).
void resetFrameState();

}  // namespace ui
