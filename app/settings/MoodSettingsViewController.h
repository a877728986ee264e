#pragma once
#include <memory>
#include <string>

#include "app/core/CVModalViewControllerDelegate.h"
#include "app/core/MoodViewController.h"
#include "platform/foundation/Bundle.h"

// The settings hub, shown as the root of a modal stack. For now its rows are not built: it offers a close
// button that reports to its delegate, which dismisses the stack.
class MoodSettingsViewController : public MoodViewController {
public:
    explicit MoodSettingsViewController(const std::string& nibName = "MoodSettingsViewController",
                                        std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}

    std::shared_ptr<CVModalViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<CVModalViewControllerDelegate>& delegate) { delegate_ = delegate; }

    // Interface-file action of the close button.
    void close();
    void bindInterface(ui::InterfaceBindings& bindings) override;

private:
    std::weak_ptr<CVModalViewControllerDelegate> delegate_;
};
