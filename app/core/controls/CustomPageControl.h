#pragma once
#include <memory>
#include <vector>

#include "platform/ui/View.h"

// Page dots drawn from the picture "moodPageControlDot7", the current one covered by the same picture in
// the theme colour; a page change cross-fades the two overlays over 0.2 s.
class CustomPageControl : public ui::View {
public:
    static constexpr double kDotSpacing = 10;
    static constexpr double kFadeDuration = 0.2;

    CustomPageControl(graphics::Point center, unsigned dotsCount);
    // Dots centred on `center`, the first page current.
    static std::shared_ptr<CustomPageControl> initWithCenter(graphics::Point center, unsigned dotsCount) {
        return std::make_shared<CustomPageControl>(center, dotsCount);
    }

    unsigned currentPage() const { return currentPage_; }
    void setCurrentPage(unsigned page);
    const std::vector<std::shared_ptr<ui::Layer>>& selectedDotLayers() const { return selectedDotLayers_; }
    const std::vector<std::shared_ptr<ui::Layer>>& dotLayers() const { return dotLayers_; }

private:
    std::vector<std::shared_ptr<ui::Layer>> dotLayers_;
    std::vector<std::shared_ptr<ui::Layer>> selectedDotLayers_;
    unsigned currentPage_ = 0;
};
