#pragma once
#include <memory>

#include "platform/ui/ViewController.h"

// The receiver of a screen that reports it is finished; the receiver dismisses what it presented.
class CVModalViewControllerDelegate {
public:
    virtual ~CVModalViewControllerDelegate() = default;
    virtual void viewControllerDone(const std::shared_ptr<ui::ViewController>& controller) = 0;
    virtual void viewControllerDidCancel(const std::shared_ptr<ui::ViewController>& controller) {
        viewControllerDone(controller);
    }
};
