#pragma once
#include <functional>
#include <vector>

#include "platform/foundation/NotificationCenter.h"

// Remembers the last known height of the virtual keyboard for the screens that lay themselves out around it,
// also when the keyboard came up before they did. One per process, made at launch; main queue only.
class KeyboardInfo {
public:
    static KeyboardInfo& sharedKeyboardInfo();
    // Drops the instance, so the next call makes a fresh one observing the current default centre (tests).
    static void resetShared();

    // From the last keyboard notification that carried a height; 0 until then, kept when the keyboard hides.
    double keyboardHeight() const { return keyboardHeight_; }

    // Called with keyboardHeight() after each observed notification; empty for none.
    const std::function<void(double)>& keyboardHeightChangedBlock() const { return keyboardHeightChangedBlock_; }
    void setKeyboardHeightChangedBlock(std::function<void(double)> block) {
        keyboardHeightChangedBlock_ = std::move(block);
    }

    void mustGatherInfoFromKeyboard(const foundation::Notification& notification);
    void fillMembersFromNotificationForIOS8(const foundation::Notification& notification);

    KeyboardInfo(const KeyboardInfo&) = delete;
    KeyboardInfo& operator=(const KeyboardInfo&) = delete;

private:
    KeyboardInfo();

    double keyboardHeight_ = 0;
    std::function<void(double)> keyboardHeightChangedBlock_;
    foundation::NotificationObserver willShowObserver_;
    std::vector<foundation::NotificationObserver> observers_;
};
