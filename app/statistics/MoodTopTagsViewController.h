#pragma once
#include <memory>
#include <string>

#include "app/core/MoodViewController.h"
#include "platform/ui/Label.h"

// A top-tags page of the Summary tab: the positive page, or the negative one with negativeFilter. For now a
// plain page of its interface file that names its kind.
class MoodTopTagsViewController : public MoodViewController {
public:
    explicit MoodTopTagsViewController(const std::string& nibName = "MoodTopTagsViewController",
                   std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}

    bool negativeFilter() const { return negativeFilter_; }
    // Set by the container right after creating the page.
    void setNegativeFilter(bool negative) { negativeFilter_ = negative; }

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;

private:
    bool negativeFilter_ = false;
    std::shared_ptr<ui::Label> titleLabel_;
};
