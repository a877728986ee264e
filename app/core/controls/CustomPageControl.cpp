/*
 * Builds a row of page dots as pairs of layers at the same place, a plain dot below and a tinted
 * copy above. The current page is shown by opacity alone: its tinted copy is opaque and the others
 * are transparent. The layer lists share the page number as index, so changing the page touches
 * two overlays and moves nothing.
 */
#include "app/core/controls/CustomPageControl.h"

#include <cmath>

#include "app/core/support/MoodColors.h"
#include "app/core/support/MoodSettingsUtils.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ImageView.h"

CustomPageControl::CustomPageControl(graphics::Point center, unsigned dotsCount) {
    graphics::Image dot = ui::imageNamed("moodPageControlDot7");
    graphics::Image selected = MoodSettingsUtils::invertColor(dot, MoodColors::background7());
    graphics::Size size = dot.isNull() ? graphics::Size{0, 0} : dot.size();
    double n = dotsCount;
    // Three dots 7 points wide take 3 * 7 + 2 * 10 = 41 points. The check for zero dots avoids a
    // width of -10.
    double width = n * size.width + (dotsCount > 0 ? (n - 1) * kDotSpacing : 0);
    setFrame(graphics::Rect(std::round(center.x - width / 2), std::round(center.y - size.height / 2), width,
                            size.height));
    setOpaque(false);
    for (unsigned i = 0; i < dotsCount; ++i) {
        graphics::Rect frame((size.width + kDotSpacing) * i, 0, size.width, size.height);
        auto plain = std::make_shared<ui::Layer>();
        plain->setFrame(frame);
        plain->setContents(dot);
        auto overlay = std::make_shared<ui::Layer>();
        overlay->setFrame(frame);
        overlay->setContents(selected);
        overlay->setOpacity(i == currentPage_ ? 1 : 0);
        layer()->addSublayer(plain);
        layer()->addSublayer(overlay);
        dotLayers_.push_back(plain);
        selectedDotLayers_.push_back(overlay);
    }
}

void CustomPageControl::setCurrentPage(unsigned page) {
    if (page == currentPage_) return;
    ui::Transaction::begin();
    ui::Transaction::setAnimationDuration(kFadeDuration);
    // The old index is needed until its overlay is faded out, so currentPage_ changes last. A page
    // past the end is stored but lights no dot.
    if (currentPage_ < selectedDotLayers_.size()) selectedDotLayers_[currentPage_]->setOpacity(0);
    if (page < selectedDotLayers_.size()) selectedDotLayers_[page]->setOpacity(1);
    ui::Transaction::commit();
    currentPage_ = page;
}
