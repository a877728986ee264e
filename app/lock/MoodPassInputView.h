#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Control.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/KeyInput.h"

// The four-dot field of the passcode screen. It takes ASCII digits only, keeps at most four and sends
// value-changed after each change it makes; the digits are overwritten before they are let go, and never
// appear in its accessibility text. It brings up no keyboard of its own: the screen's key pad types into
// it, and so does a hardware keyboard while it is first responder.
class MoodPassInputView : public ui::Control, public ui::KeyInput {
public:
    static constexpr std::size_t kLength = 4;

    MoodPassInputView();
    explicit MoodPassInputView(const graphics::Rect& frame);
    ~MoodPassInputView() override;

    const std::string& passCode() const { return passCode_; }
    // Stores the code (nullopt empties it) and lays the dots out again; sends no event.
    void setPassCode(const std::optional<std::string>& code);
    // Overwrites and empties the code without laying out: for screens going away, which draw nothing.
    void wipe();

    // KeyInput.
    bool hasText() const override { return !passCode_.empty(); }
    void insertText(const std::string& text) override;
    void deleteBackward() override;
    bool showsKeyboard() const override { return false; }
    bool canBecomeFirstResponder() const override { return true; }

    // The dots' centres, by the screen's scale.
    const std::vector<double>& xPosition() const { return xPosition_; }
    const std::vector<std::shared_ptr<ui::ImageView>>& viewsOn() const { return viewsOn_; }
    bool hasDots() const { return viewsOff_.has_value(); }

    // How many digits are in, never which.
    std::string accessibilityLabel() const override;

    void layoutSubviews() override;

private:
    std::string passCode_;
    std::vector<double> xPosition_;
    std::vector<std::shared_ptr<ui::ImageView>> viewsOn_;
    // Present once the dots exist (the later layouts animate the dots).
    std::optional<std::vector<std::shared_ptr<ui::ImageView>>> viewsOff_;
};
