/*
 * Fills an empty view with the first object of its interface file, preferring the file ending in
 * "X" on device classes 0 to 4. Both make and the awake hook lead to loadInterfaceIfEmpty, whose
 * check for subviews keeps a second call from loading the content again.
 */
#include "app/core/controls/MoodView.h"

#include "app/core/support/MobileUsableDevice.h"
#include "platform/foundation/Log.h"
#include "platform/ui/ViewClassRegistry.h"

namespace {

const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    r.registerClass<MoodView>("MoodView");
    r.registerAwake("MoodView", [](ui::View& view) {
        if (auto* mood = dynamic_cast<MoodView*>(&view)) mood->loadInterfaceIfEmpty();
    });
});

bool isNotchedFamily() {
    const int family = MoodDeviceClass();
    return family >= 0 && family <= 4;
}

}  // namespace

MoodView::MoodView(const graphics::Rect& frame) : ui::View(frame) {}

bool MoodView::loadInterfaceIfEmpty() {
    if (!subviews().empty()) return false;
    const std::string name = interfaceName();
    std::optional<std::vector<std::shared_ptr<ui::View>>> objects;
    if (isNotchedFamily() && ui::InterfaceLoader::exists(name + "X")) {
        objects = ui::InterfaceLoader::load(name + "X", this);
        // An "X" file that loads but holds no objects counts as missing, so the plain file is
        // tried next.
        if (objects && objects->empty()) objects.reset();
    }
    if (!objects) {
        // A view class without an interface file stays empty.
        if (!ui::InterfaceLoader::exists(name)) return false;
        objects = ui::InterfaceLoader::load(name, this);
    }
    if (!objects || objects->empty()) return false;
    auto content = objects->front();
    content->setFrame(bounds());
    addSubview(content);
    return true;
}
