#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ViewController.h"

namespace ui {

// The bar across the top of a navigation controller: the top controller's title and bar items.
class NavigationBar : public View {
public:
    static constexpr double kHeight = 44;
    // Opaque or not, the bar is the platform's light grey, never the black behind the window.
    static graphics::Color defaultBarColor() { return graphics::Color(0.97, 0.97, 0.97); }
    explicit NavigationBar(const graphics::Rect& frame = {});

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    std::shared_ptr<View> leftItem() const { return left_; }
    std::shared_ptr<View> rightItem() const { return right_; }
    // Bar items are views placed at the bar's ends (8 points in), centred vertically.
    void setItems(std::shared_ptr<View> left, std::shared_ptr<View> right);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool translucent) { translucent_ = translucent; }
    // What bars made from now on start with (the app's appearance for every bar).
    static bool defaultTranslucent();
    static void setDefaultTranslucent(bool translucent);

    void layoutSubviews() override;

private:
    std::string title_;
    std::shared_ptr<View> left_;
    std::shared_ptr<View> right_;
    bool translucent_ = defaultTranslucent();
};

// A stack of controllers: the top one shows below the bar (or under the whole view while the bar is
// hidden). Pushes slide in from the right, pops slide out to the right, over kTransitionDuration when
// animated. Children get the life-cycle calls (the old top disappears, the new top appears; a pushed one
// moves to the parent when the push ends, a popped one moves to nothing).
class NavigationController : public ViewController {
public:
    NavigationController();
    explicit NavigationController(std::shared_ptr<ViewController> root);

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const;
    std::shared_ptr<ViewController> topViewController() const;
    // What shows: the top controller's presented controller when it presents one, else the top one.
    std::shared_ptr<ViewController> visibleViewController() const;

    void pushViewController(std::shared_ptr<ViewController> controller, bool animated);
    // The popped controller; null (and nothing changes) when only the root is left.
    std::shared_ptr<ViewController> popViewController(bool animated);
    // The popped controllers, lowest first.
    std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);
    std::vector<std::shared_ptr<ViewController>> popToViewController(const std::shared_ptr<ViewController>& target,
                                                                     bool animated);
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated);

    const std::shared_ptr<NavigationBar>& navigationBar();
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated);
    // The bar items of a controller, shown while it is on top.
    void setBarItems(const std::shared_ptr<ViewController>& controller, std::shared_ptr<View> left,
                     std::shared_ptr<View> right);

    void loadView() override;

protected:
    std::vector<std::shared_ptr<ViewController>> childrenForAppearance() const override;

private:
    void transition(std::vector<std::shared_ptr<ViewController>> stack, bool animated, bool forward);
    graphics::Rect contentFrame();
    void updateBar();

    // The root given to the constructor joins the stack once the controller is held by a shared_ptr.
    void adoptRoot() const;
    mutable std::shared_ptr<ViewController> pendingRoot_;
    std::shared_ptr<NavigationBar> bar_;
    bool barHidden_ = false;
    bool transitioning_ = false;
    struct Items {
        std::weak_ptr<ViewController> owner;
        std::shared_ptr<View> left, right;
    };
    std::vector<Items> items_;
};

}  // namespace ui
