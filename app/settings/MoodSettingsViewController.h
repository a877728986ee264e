#pragma once
#include <memory>
#include <string>

#include "app/settings/MoodModalStackRoot.h"
#include "platform/foundation/Bundle.h"

// The settings hub, shown as the root of a modal stack. For now its rows are not built: it offers a close
// button that reports to its delegate, which dismisses the stack.
class MoodSettingsViewController : public MoodModalStackRoot {
public:
    explicit MoodSettingsViewController(const std::string& nibName = "MoodSettingsViewController",
                                        std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodModalStackRoot(nibName, std::move(bundle)) {}

    // Interface-file action of the close button.
    void close();
    void bindInterface(ui::InterfaceBindings& bindings) override;
};
