/*
 * Builds views and sets their properties by name, using a table that maps each class name to its
 * superclass, factory, setters and awake hooks. Registrations made before the table exists wait in
 * a queue, which the first call to shared() drains; later ones apply at once. Property lookup
 * climbs the superclass names until a setter is found, while awake hooks are gathered on the same
 * climb and run from the root down. The converters at the end turn file values into typed ones,
 * answering nullopt for a wrong shape, which the setters report as false.
 */
#include "platform/ui/ViewClassRegistry.h"

#include <cmath>
#include <vector>

#include "platform/ui/Control.h"

namespace ui {

namespace {

// A function-local static is built on first use, so static registrations in other sources can
// queue here whatever order the sources are initialised in.
std::vector<std::function<void(ViewClassRegistry&)>>& pendingRegistrars() {
    static std::vector<std::function<void(ViewClassRegistry&)>> registrars;
    return registrars;
}

// Kept apart from the registry so that a registration can ask whether it exists without creating
// it.
bool& registryMade() {
    static bool made = false;
    return made;
}

// All or nothing: the array must hold exactly `count` items and each must be a finite number, so
// callers can index the result without checking.
std::optional<std::vector<double>> numbers(const foundation::Value& value, std::size_t count) {
    const auto* items = value.asArray();
    if (!items || items->size() != count) return std::nullopt;
    std::vector<double> result;
    for (const auto& item : *items) {
        auto number = numberFromValue(item);
        if (!number) return std::nullopt;
        result.push_back(*number);
    }
    return result;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Works on the reference passed in, because it runs inside the constructor: calling shared() here
// would re-enter the initialisation of its static.
void registerViewProperties(ViewClassRegistry& registry) {
    registry.registerClass<View>("View", "");
    registry.registerProperty("View", "backgroundColor",
                              makeSetter<View, graphics::Color>(colorFromValue, [](View& v, graphics::Color c) {
                                  v.setBackgroundColor(c);
                              }));
    registry.registerProperty("View", "alpha", makeSetter<View, double>(numberFromValue, [](View& v, double a) {
                                  v.setAlpha(a);
                              }));
    registry.registerProperty("View", "hidden", makeSetter<View, bool>(boolFromValue, [](View& v, bool b) {
                                  v.setHidden(b);
                              }));
    registry.registerProperty("View", "clipsToBounds", makeSetter<View, bool>(boolFromValue, [](View& v, bool b) {
                                  v.setClipsToBounds(b);
                              }));
    registry.registerProperty("View", "userInteractionEnabled",
                              makeSetter<View, bool>(boolFromValue, [](View& v, bool b) {
                                  v.setUserInteractionEnabled(b);
                              }));
    registry.registerProperty("View", "opaque", makeSetter<View, bool>(boolFromValue, [](View& v, bool b) {
                                  v.setOpaque(b);
                              }));
    registry.registerProperty("View", "tag", makeSetter<View, double>(numberFromValue, [](View& v, double t) {
                                  v.setTag(static_cast<int>(t));
                              }));
    // The mask is the sum of the AutoresizingMask bits: 18 is flexible width (2) plus flexible
    // height (16).
    registry.registerProperty("View", "autoresizingMask",
                              makeSetter<View, double>(numberFromValue, [](View& v, double m) {
                                  v.setAutoresizingMask(static_cast<unsigned>(m));
                              }));
    // The final `true` marks the text as localizable; the identifier below keeps the default
    // false, so it stays the same in every language.
    registry.registerProperty("View", "accessibilityLabel",
                              makeSetter<View, std::string>(stringFromValue, [](View& v, std::string s) {
                                  v.setAccessibilityLabel(std::move(s));
                              }),
                              true);
    registry.registerProperty("View", "accessibilityIdentifier",
                              makeSetter<View, std::string>(stringFromValue, [](View& v, std::string s) {
                                  v.setAccessibilityIdentifier(std::move(s));
                              }));
    registry.registerProperty("View", "cornerRadius", makeSetter<View, double>(numberFromValue, [](View& v, double r) {
                                  v.layer()->setCornerRadius(r);
                              }));
    // Naming View as superclass is what gives controls the setters above: looking up "alpha" on
    // Control misses here and goes on to View.
    registry.registerClass<Control>("Control", "View");
    registry.registerProperty("Control", "enabled", makeSetter<Control, bool>(boolFromValue, [](Control& c, bool b) {
                                  c.setEnabled(b);
                              }));
    registry.registerProperty("Control", "selected", makeSetter<Control, bool>(boolFromValue, [](Control& c, bool b) {
                                  c.setSelected(b);
                              }));
}

}  // namespace

ViewClassRegistration::ViewClassRegistration(std::function<void(ViewClassRegistry&)> registrar) {
    if (registryMade()) {
        registrar(ViewClassRegistry::shared());
    } else {
        // Queued without touching shared(), so static initialisation does not build the registry
        // early.
        pendingRegistrars().push_back(std::move(registrar));
    }
}

ViewClassRegistry::ViewClassRegistry() { registerViewProperties(*this); }

ViewClassRegistry& ViewClassRegistry::shared() {
    static ViewClassRegistry registry;
    if (!registryMade()) {
        // Set before the registrars run, so a registration created by one of them is applied at
        // once instead of joining a queue that is no longer read.
        registryMade() = true;
        // Moved to a local first, so the loop owns its list; clear() then puts the moved-from
        // queue back into a known empty state.
        auto registrars = std::move(pendingRegistrars());
        pendingRegistrars().clear();
        for (auto& registrar : registrars) registrar(registry);
    }
    return registry;
}

void ViewClassRegistry::registerClass(std::string name, std::string superclass, Factory factory) {
    // Reuses an existing entry: registering a name again replaces its superclass and factory but
    // keeps the properties and awake hooks already stored.
    auto& entry = classes_[name];
    // View gets an empty superclass, which is what ends every climb; any other class given an
    // empty one falls back to View.
    entry.superclass = name == "View" ? std::string() : (superclass.empty() ? "View" : std::move(superclass));
    entry.factory = std::move(factory);
}

void ViewClassRegistry::registerProperty(std::string_view className, std::string property, Setter setter,
                                         bool localizable) {
    auto it = classes_.find(className);
    // Properties may arrive before their class. The placeholder has no factory, so hasClass() is
    // false and make() gives null until registerClass() fills it in.
    if (it == classes_.end()) it = classes_.emplace(std::string(className), Entry{"View", nullptr, {}, {}}).first;
    it->second.properties[std::move(property)] = Property{std::move(setter), localizable};
}

void ViewClassRegistry::registerAwake(std::string_view className, Awake awake) {
    auto it = classes_.find(className);
    if (it == classes_.end()) it = classes_.emplace(std::string(className), Entry{"View", nullptr, {}, {}}).first;
    // Hooks add up and run in the order registered, unlike a property, where the last setter wins.
    it->second.awakes.push_back(std::move(awake));
}

const ViewClassRegistry::Entry* ViewClassRegistry::find(std::string_view name) const {
    auto it = classes_.find(name);
    return it == classes_.end() ? nullptr : &it->second;
}

bool ViewClassRegistry::hasClass(std::string_view name) const {
    const auto* entry = find(name);
    return entry && entry->factory;
}

std::shared_ptr<View> ViewClassRegistry::make(std::string_view name, const graphics::Rect& frame) const {
    const auto* entry = find(name);
    if (!entry || !entry->factory) return nullptr;
    return entry->factory(frame);
}

// The pointer refers into the map and stays valid as other entries are added; registering the same
// property again changes what it points to. A superclass name that has no entry ends the search
// with null, without trying View.
const ViewClassRegistry::Property* ViewClassRegistry::findProperty(std::string_view className,
                                                                   std::string_view property) const {
    // The depth bound stops a superclass cycle made by mistake.
    std::string_view name = className;
    for (int depth = 0; depth < 64 && !name.empty(); ++depth) {
        const auto* entry = find(name);
        if (!entry) return nullptr;
        auto it = entry->properties.find(property);
        if (it != entry->properties.end()) return &it->second;
        name = entry->superclass;
    }
    return nullptr;
}

// For a Control the chain is gathered as Control, View and walked backwards, so View's hooks have
// finished before Control's start.
void ViewClassRegistry::awake(std::string_view className, View& view) const {
    std::vector<const Entry*> chain;
    std::string_view name = className;
    for (int depth = 0; depth < 64 && !name.empty(); ++depth) {
        const auto* entry = find(name);
        if (!entry) break;
        chain.push_back(entry);
        name = entry->superclass;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        for (const auto& hook : (*it)->awakes) hook(view);
    }
}

bool ViewClassRegistry::isKindOf(std::string_view name, std::string_view ancestor) const {
    for (int depth = 0; depth < 64 && !name.empty(); ++depth) {
        // Compared before the lookup, so a name counts as its own kind even when it is not
        // registered.
        if (name == ancestor) return true;
        const auto* entry = find(name);
        if (!entry) return false;
        name = entry->superclass;
    }
    return false;
}

std::optional<double> numberFromValue(const foundation::Value& value) {
    if (!value.isNumber()) return std::nullopt;
    auto number = value.doubleValue();
    // NaN and infinities are refused here, which keeps them out of geometry and colours too, since
    // numbers() converts through this function.
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

std::optional<bool> boolFromValue(const foundation::Value& value) {
    if (!value.isBool() && !value.isNumber()) return std::nullopt;
    return value.boolValue();
}

std::optional<std::string> stringFromValue(const foundation::Value& value) {
    if (const auto* text = value.asString()) return *text;
    return std::nullopt;
}

std::optional<graphics::Color> colorFromValue(const foundation::Value& value) {
    if (const auto* text = value.asString()) {
        // Only 7 or 9 characters pass, so the digits after '#' come in whole pairs and reading i +
        // 1 below stays inside the string.
        if (text->empty() || (*text)[0] != '#' || (text->size() != 7 && text->size() != 9)) return std::nullopt;
        // Alpha starts at 1, so the six-digit form is opaque.
        double parts[4] = {0, 0, 0, 1};
        for (std::size_t i = 1, part = 0; i < text->size(); i += 2, ++part) {
            int high = hexDigit((*text)[i]), low = hexDigit((*text)[i + 1]);
            if (high < 0 || low < 0) return std::nullopt;
            // Each pair becomes 0..1: in "#ff8000", "80" is 8 * 16 + 0 = 128, giving 128 / 255,
            // about 0.502.
            parts[part] = (high * 16 + low) / 255.0;
        }
        return graphics::Color(parts[0], parts[1], parts[2], parts[3]);
    }
    // The array form needs its alpha: three numbers are refused.
    auto items = numbers(value, 4);
    if (!items) return std::nullopt;
    return graphics::Color((*items)[0], (*items)[1], (*items)[2], (*items)[3]);
}

std::optional<graphics::Rect> rectFromValue(const foundation::Value& value) {
    auto items = numbers(value, 4);
    if (!items) return std::nullopt;
    // [10, 20, 100, 50] gives origin (10, 20) and size 100 by 50.
    return graphics::Rect{{(*items)[0], (*items)[1]}, {(*items)[2], (*items)[3]}};
}

std::optional<graphics::Size> sizeFromValue(const foundation::Value& value) {
    auto items = numbers(value, 2);
    if (!items) return std::nullopt;
    return graphics::Size{(*items)[0], (*items)[1]};
}

std::optional<graphics::Point> pointFromValue(const foundation::Value& value) {
    auto items = numbers(value, 2);
    if (!items) return std::nullopt;
    return graphics::Point{(*items)[0], (*items)[1]};
}

std::optional<graphics::EdgeInsets> insetsFromValue(const foundation::Value& value) {
    auto items = numbers(value, 4);
    if (!items) return std::nullopt;
    return graphics::EdgeInsets{(*items)[0], (*items)[1], (*items)[2], (*items)[3]};
}

}  // namespace ui
