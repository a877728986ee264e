/*
 * Lets a test check the order of life-cycle calls, across several controllers when they share one
 * log. The overrides add an entry and do not call the base class.
 */
#pragma once
#include <string>
#include <vector>

#include "platform/ui/ViewController.h"

namespace testsupport {

using LifeCycleLog = std::vector<std::string>;

// A view controller that records its life-cycle calls as "<name>.<call>" in a shared log.
class LifeCycleRecorder : public ui::ViewController {
public:
    LifeCycleRecorder(std::string name, LifeCycleLog& log) : name_(std::move(name)), log_(log) {}
    void viewDidLoad() override { record("didLoad"); }
    void viewWillAppear(bool) override { record("willAppear"); }
    void viewDidAppear(bool) override { record("didAppear"); }
    void viewWillDisappear(bool) override { record("willDisappear"); }
    void viewDidDisappear(bool) override { record("didDisappear"); }
    // Leaving a parent arrives as a null pointer and gets its own entry: a recorder named "child"
    // logs "child.didMoveToNil".
    void didMoveToParentViewController(ui::ViewController* parent) override {
        record(parent ? "didMoveToParent" : "didMoveToNil");
    }

protected:
    void record(const std::string& call) { log_.push_back(name_ + "." + call); }
    const std::string& name() const { return name_; }
    LifeCycleLog& log() { return log_; }

private:
    std::string name_;
    // Held by reference, so the log must outlive the recorder.
    LifeCycleLog& log_;
};

}  // namespace testsupport
