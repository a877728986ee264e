/*
 * Makes the three statistics pages up front and swaps one at a time into the content view as a
 * child view controller. A new selection in the button group arrives in
 * buttonGroupSelectionChanged, which passes the page to setCurrentContentController; that method
 * also sets the selected button, so page and button agree when the page is changed from code. One
 * index serves controllers_ and pageButtons_, so both must keep the same order.
 */
#include "app/statistics/MoodSummaryViewController.h"

#include <algorithm>

#include "app/statistics/MoodSummaryTotalViewController.h"
#include "app/statistics/MoodTopTagsViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/ImageView.h"

namespace {

graphics::Image solidImage(const graphics::Color& color) { return graphics::Image::filled(4, 4, color, 2); }

}  // namespace

MoodSummaryViewController::MoodSummaryViewController(const std::string& nibName,
                                                     std::shared_ptr<foundation::Bundle> bundle)
    : MoodViewController(nibName, std::move(bundle)) {
    auto total = std::make_shared<MoodSummaryTotalViewController>("MoodSummaryTotalViewController");
    auto positive = std::make_shared<MoodTopTagsViewController>("MoodTopTagsViewController");
    positive->setNegativeFilter(false);
    auto negative = std::make_shared<MoodTopTagsViewController>("MoodTopTagsViewController");
    negative->setNegativeFilter(true);
    controllers_ = {total, positive, negative};
    // Only remembered here; the page gets its parent and its place on screen when viewDidLoad
    // passes it to setCurrentContentController.
    currentContentController_ = total;
}

// The group was given a plain pointer to this object, so it is cleared before the object goes.
MoodSummaryViewController::~MoodSummaryViewController() { buttonGroupController_->setDelegate(nullptr); }

void MoodSummaryViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.outlet("contentView", contentView_);
    bindings.collection("pageButtons", pageButtons_);
}

void MoodSummaryViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    for (const auto& button : pageButtons_) {
        if (!button) continue;
        button->setTitleColor(graphics::Color(91 / 255.0, 79 / 255.0, 59 / 255.0, 1), ui::ControlStateNormal);
        button->setTitleColor(graphics::Color::white(), ui::ControlStateSelected);
        button->setBackgroundImage(solidImage(graphics::Color(213 / 255.0, 81 / 255.0, 23 / 255.0, 1)),
                                   ui::ControlStateSelected);
    }
    buttonGroupController_->setButtons(pageButtons_);
    buttonGroupController_->awakeFromNib();
    // Set after the buttons are in place, so preparing the group cannot call back into a
    // half-built page.
    buttonGroupController_->setDelegate(this);
    view()->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
    setCurrentContentController(currentContentController_);
}

void MoodSummaryViewController::setCurrentContentController(const std::shared_ptr<ui::ViewController>& controller) {
    if (!controller) return;
    const bool shown = isVisible();
    // On the first call from viewDidLoad the current page has no parent yet, so there is nothing
    // to take out.
    if (auto old = currentContentController_; old && old->parentViewController().get() == this) {
        if (shown) old->beginAppearanceTransition(false, false);
        old->willMoveToParentViewController(nullptr);
        if (old->isViewLoaded()) old->view()->removeFromSuperview();
        old->removeFromParentViewController();
        if (shown) old->endAppearanceTransition();
    }
    currentContentController_ = controller;
    addChildViewController(controller);
    // Before the view is loaded the page becomes a child without being shown; the call in
    // viewDidLoad then removes it and adds it again with its view.
    if (contentView_) {
        auto page = controller->view();
        page->setFrame(contentView_->bounds());
        page->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
        if (shown) controller->beginAppearanceTransition(true, false);
        contentView_->addSubview(page);
        if (shown) controller->endAppearanceTransition();
    }
    controller->didMoveToParentViewController(this);
    const auto found = std::find(controllers_.begin(), controllers_.end(), controller);
    // A controller that is not one of the pages gives -1, an index buttonGroupSelectionChanged
    // ignores.
    buttonGroupController_->setSelectedButtonIndex(found == controllers_.end() ? -1 : long(found - controllers_.begin()));
}

void MoodSummaryViewController::buttonGroupSelectionChanged(ButtonGroupController& group) {
    const long index = group.selectedButtonIndex();
    if (index < 0 || index >= long(controllers_.size())) return;
    setCurrentContentController(controllers_[std::size_t(index)]);
}
