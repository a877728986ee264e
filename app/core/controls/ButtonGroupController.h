#pragma once
#include <memory>
#include <vector>

#include "platform/ui/Button.h"

class ButtonGroupController;

class ButtonGroupDelegate {
public:
    virtual ~ButtonGroupDelegate() = default;
    virtual void buttonGroupSelectionChanged(ButtonGroupController& group) = 0;
    // True allows the selection; a delegate that does not care keeps this answer.
    virtual bool buttonGroup(ButtonGroupController& group, long index) {
        (void)group;
        (void)index;
        return true;
    }
};

// A radio group over buttons: a tap on one selects it (unless the delegate vetoes it) and the selected
// button takes no touches, so it cannot be tapped again. Selections made from code are not reported.
class ButtonGroupController {
public:
    ButtonGroupController() = default;
    ~ButtonGroupController();
    ButtonGroupController(const ButtonGroupController&) = delete;
    ButtonGroupController& operator=(const ButtonGroupController&) = delete;

    const std::vector<std::shared_ptr<ui::Button>>& buttons() const { return buttons_; }
    // Buttons set here get their tap action from awakeFromNib.
    void setButtons(std::vector<std::shared_ptr<ui::Button>> buttons);
    // Gives every button the group's touch-up-inside action.
    void awakeFromNib();

    long selectedButtonIndex() const { return selectedButtonIndex_; }
    // Out of range (negative or past the last button) selects none.
    void setSelectedButtonIndex(long index);
    void selectButton(ui::Button& button);

    ButtonGroupDelegate* delegate() const { return delegate_; }
    // Not owned: the delegate outlives the group or clears itself.
    void setDelegate(ButtonGroupDelegate* delegate) { delegate_ = delegate; }

    bool changeWidth() const { return changeWidth_; }
    // On: every button 54 points wide on screen family 4, 60 on the others.
    void setChangeWidth(bool change);

private:
    void removeActions();

    std::vector<std::shared_ptr<ui::Button>> buttons_;
    std::vector<ui::Control::ActionToken> tokens_;
    ButtonGroupDelegate* delegate_ = nullptr;
    long selectedButtonIndex_ = -1;
    bool changeWidth_ = false;
};
