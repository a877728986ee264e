#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/ui/Button.h"
#include "platform/ui/View.h"

namespace ui {

enum class BarButtonSystemItem { Done, Cancel, Edit, Save, Add, Trash, Action, FlexibleSpace, FixedSpace };

// An item of a toolbar (or navigation bar): a title, an image, a system item or a custom view, with an
// action that runs when it is tapped. Spaces take no touches: a flexible space shares the room left over,
// a fixed one is `width` wide.
class BarButtonItem {
public:
    using Action = std::function<void(BarButtonItem& item)>;

    BarButtonItem(std::string title, Action action = {});
    BarButtonItem(graphics::Image image, Action action = {});
    BarButtonItem(BarButtonSystemItem item, Action action = {});
    explicit BarButtonItem(std::shared_ptr<View> customView);
    ~BarButtonItem();
    BarButtonItem(const BarButtonItem&) = delete;
    BarButtonItem& operator=(const BarButtonItem&) = delete;

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const graphics::Image& image() const { return image_; }
    std::optional<BarButtonSystemItem> systemItem() const { return systemItem_; }
    bool isSpace() const;
    bool isFlexibleSpace() const { return systemItem_ == BarButtonSystemItem::FlexibleSpace; }
    double width() const { return width_; }
    void setWidth(double width) { width_ = width; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    void setAction(Action action) { action_ = std::move(action); }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

    // The view that shows the item on a bar: the custom view, or a button made on first use (null for spaces).
    std::shared_ptr<View> view();
    // What a tap on the item does.
    void activate();

private:
    void makeButton();

    std::string title_;
    graphics::Image image_;
    std::optional<BarButtonSystemItem> systemItem_;
    std::shared_ptr<View> customView_;
    std::shared_ptr<Button> button_;
    Control::ActionToken buttonAction_ = 0;
    Action action_;
    double width_ = 0;
    int tag_ = 0;
    bool enabled_ = true;
};

// A bar of items from left to right, 44 points high, with 12 points at the ends and 8 between items;
// flexible spaces share what is left.
class Toolbar : public View {
public:
    static constexpr double kHeight = 44;
    static constexpr double kEdgeMargin = 12;
    static constexpr double kItemSpacing = 8;

    Toolbar();
    explicit Toolbar(const graphics::Rect& frame);

    const std::vector<std::shared_ptr<BarButtonItem>>& items() const { return items_; }
    void setItems(std::vector<std::shared_ptr<BarButtonItem>> items);
    std::optional<graphics::Color> barTintColor() const { return backgroundColor(); }
    void setBarTintColor(std::optional<graphics::Color> color) { setBackgroundColor(color); }

    void layoutSubviews() override;
    graphics::Size sizeThatFits(graphics::Size size) const override { return {size.width, kHeight}; }

private:
    std::vector<std::shared_ptr<BarButtonItem>> items_;
};

}  // namespace ui
