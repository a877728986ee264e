/*
 * Listens to keyboard notifications and turns each into a remembered height, which is then handed
 * to one optional block. The single instance is made on first request and subscribes in its
 * constructor, so notifications posted before that are missed.
 */
#include "app/core/support/KeyboardInfo.h"

#include <memory>
#include <mutex>

#include "platform/graphics/Geometry.h"
#include "platform/ui/Keyboard.h"

namespace {

std::mutex& instanceMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<KeyboardInfo>& instance() {
    static std::unique_ptr<KeyboardInfo> info;
    return info;
}

}  // namespace

KeyboardInfo& KeyboardInfo::sharedKeyboardInfo() {
    // The lock covers making and dropping the instance, not its use: a reference taken earlier
    // must not be used after resetShared.
    std::lock_guard lock(instanceMutex());
    auto& info = instance();
    if (!info) info.reset(new KeyboardInfo());
    return *info;
}

void KeyboardInfo::resetShared() {
    std::lock_guard lock(instanceMutex());
    instance().reset();
}

KeyboardInfo::KeyboardInfo() {
    auto center = foundation::NotificationCenter::defaultCenter();
    auto handler = [this](const foundation::Notification& notification) { mustGatherInfoFromKeyboard(notification); };
    // Held apart from the others because it alone is removed after the first notification.
    willShowObserver_ = center->addObserver(ui::kKeyboardWillShowNotification, handler);
    for (const char* name : {ui::kKeyboardDidShowNotification, ui::kKeyboardWillHideNotification,
                             ui::kKeyboardDidHideNotification})
        observers_.push_back(center->addObserver(name, handler));
}

void KeyboardInfo::mustGatherInfoFromKeyboard(const foundation::Notification& notification) {
    // The height is updated first, so the block receives the new value.
    fillMembersFromNotificationForIOS8(notification);
    // After the first notification only did-show, will-hide and did-hide are followed.
    willShowObserver_.remove();
    if (keyboardHeightChangedBlock_) {
        auto block = keyboardHeightChangedBlock_;  // the block may replace itself
        block(keyboardHeight_);
    }
}

void KeyboardInfo::fillMembersFromNotificationForIOS8(const foundation::Notification& notification) {
    auto height = [&](const char* key) {
        const auto* frame = notification.userInfoValue<graphics::Rect>(key);
        return frame && frame->isFinite() ? frame->height() : 0.0;
    };
    // The end frame wins and the begin frame stands in for it: heights 0 and 216 give 216. A
    // missing or non-finite frame counts as 0, and two zeros leave the remembered height alone.
    double value = height(ui::kKeyboardFrameEndUserInfoKey);
    if (value == 0) value = height(ui::kKeyboardFrameBeginUserInfoKey);
    if (value != 0) keyboardHeight_ = value;
}
