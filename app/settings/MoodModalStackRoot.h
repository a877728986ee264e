#pragma once
#include <memory>
#include <string>

#include "app/core/controls/CVModalViewControllerDelegate.h"
#include "app/core/MoodViewController.h"
#include "platform/foundation/Bundle.h"

// The root screen of a modal stack opened by the tab bar: it tells its delegate (held weakly) when it is
// finished, and the delegate dismisses the stack.
class MoodModalStackRoot : public MoodViewController {
public:
    using MoodViewController::MoodViewController;

    std::shared_ptr<CVModalViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<CVModalViewControllerDelegate>& delegate) { delegate_ = delegate; }

protected:
    void reportDone() {
        if (auto receiver = delegate()) receiver->viewControllerDone(sharedAs<ui::ViewController>());
    }

private:
    std::weak_ptr<CVModalViewControllerDelegate> delegate_;
};
