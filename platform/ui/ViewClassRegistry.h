#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/View.h"

namespace ui {

// Views by class name, for interface files: a factory per class and property setters by name. A class
// names its superclass so that it inherits the setters registered there ("View" is the root and is always
// registered). A class registers itself with a static ViewClassRegistration in its own .cpp; registering a
// name again replaces it. Main queue only.
class ViewClassRegistry {
public:
    using Factory = std::function<std::shared_ptr<View>(const graphics::Rect& frame)>;
    // Applies a value from a file; false when the value has the wrong type or range (the loader reports it).
    using Setter = std::function<bool(View& view, const foundation::Value& value)>;
    // Runs once the view's properties, subviews and bindings are in place (a label translating its text).
    using Awake = std::function<void(View& view)>;

    static ViewClassRegistry& shared();

    void registerClass(std::string name, std::string superclass, Factory factory);
    template <class T>
    void registerClass(std::string name, std::string superclass = "View") {
        registerClass(std::move(name), std::move(superclass),
                      [](const graphics::Rect& frame) -> std::shared_ptr<View> { return std::make_shared<T>(frame); });
    }
    // A setter for a class and its subclasses. `localizable` string values are translated through the
    // "Tarvi" table before the setter sees them.
    void registerProperty(std::string_view className, std::string property, Setter setter, bool localizable = false);
    void registerAwake(std::string_view className, Awake awake);

    bool hasClass(std::string_view name) const;
    // A fresh view of the class, or null for an unknown name.
    std::shared_ptr<View> make(std::string_view name, const graphics::Rect& frame) const;
    struct Property {
        Setter setter;
        bool localizable = false;
    };
    // The setter of the class or the nearest superclass that has one; null when none has it.
    const Property* findProperty(std::string_view className, std::string_view property) const;
    // The awake hooks of the class and its superclasses, superclass first.
    void awake(std::string_view className, View& view) const;
    // True when `name` is `ancestor` or one of its subclasses.
    bool isKindOf(std::string_view name, std::string_view ancestor) const;

private:
    ViewClassRegistry();
    struct Entry {
        std::string superclass;
        Factory factory;
        std::map<std::string, Property, std::less<>> properties;
        std::vector<Awake> awakes;
    };
    const Entry* find(std::string_view name) const;
    std::map<std::string, Entry, std::less<>> classes_;
};

// `static const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) { ... });` in a class's
// source: runs when the shared registry is made, or at once when it exists. The linker keeps that source
// (and so the registration) whenever the class itself is used anywhere in the program.
struct ViewClassRegistration {
    explicit ViewClassRegistration(std::function<void(ViewClassRegistry&)> registrar);
};

// Values of interface files: numbers, booleans, colours as "#rrggbb", "#rrggbbaa" or [r, g, b, a] in 0..1,
// rectangles as [x, y, width, height], sizes as [width, height], points as [x, y], insets as
// [top, left, bottom, right].
std::optional<graphics::Color> colorFromValue(const foundation::Value& value);
std::optional<graphics::Rect> rectFromValue(const foundation::Value& value);
std::optional<graphics::Size> sizeFromValue(const foundation::Value& value);
std::optional<graphics::Point> pointFromValue(const foundation::Value& value);
std::optional<graphics::EdgeInsets> insetsFromValue(const foundation::Value& value);

// Setter helpers for registrants: call `apply` with the converted value, false when it does not convert.
template <class V, class T>
ViewClassRegistry::Setter makeSetter(std::optional<T> (*convert)(const foundation::Value&),
                                     std::function<void(V&, T)> apply) {
    return [convert, apply](View& view, const foundation::Value& value) {
        auto* target = dynamic_cast<V*>(&view);
        auto converted = convert(value);
        if (!target || !converted) return false;
        apply(*target, *converted);
        return true;
    };
}
std::optional<double> numberFromValue(const foundation::Value& value);
std::optional<bool> boolFromValue(const foundation::Value& value);
std::optional<std::string> stringFromValue(const foundation::Value& value);

}  // namespace ui
