#pragma once
#include <memory>
#include <string>

#include "app/core/MoodViewController.h"
#include "platform/ui/Button.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextView.h"

// The global reminder message: every change is stored at once; Return reschedules every reminder and leaves,
// Back only leaves (the text reaches the notifications at the next run).
class MoodNotificationTextEditViewController : public MoodViewController, public ui::TextViewDelegate {
public:
    explicit MoodNotificationTextEditViewController(
        const std::string& nibName = "MoodNotificationTextEditViewController",
        std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }

    void backBBIClicked();
    bool shouldChangeTextInRange(ui::TextView& textView, foundation::Range range, const std::string& replacement) override;
    void textViewDidChange(ui::TextView& textView) override;

    const std::shared_ptr<ui::TextView>& textView() const { return textView_; }

private:
    std::shared_ptr<ui::TextView> textView_;
    std::shared_ptr<ui::Button> backBBI_;
};

// A cell of interface files that holds one text view, kept to the portrait width less a margin.
class MoodNotificationTextCell : public ui::TableViewCell, public ui::InterfaceOwner {
public:
    using ui::TableViewCell::TableViewCell;
    void bindInterface(ui::InterfaceBindings& bindings) override;
    void layoutSubviews() override;
    const std::shared_ptr<ui::TextView>& textView() const { return textView_; }
    void setTextView(std::shared_ptr<ui::TextView> textView) { textView_ = std::move(textView); }

private:
    std::shared_ptr<ui::TextView> textView_;
};
