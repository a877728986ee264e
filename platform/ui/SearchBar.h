#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"

namespace ui {

class SearchBar;

// Every call has a default.
class SearchBarDelegate {
public:
    virtual ~SearchBarDelegate() = default;
    virtual bool searchBarShouldBeginEditing(SearchBar& searchBar) {
        (void)searchBar;
        return true;
    }
    virtual void searchBarTextDidBeginEditing(SearchBar& searchBar) { (void)searchBar; }
    virtual void searchBarTextDidEndEditing(SearchBar& searchBar) { (void)searchBar; }
    // After each change the user makes (typing, the clear button); not after setText from code.
    virtual void searchBarTextDidChange(SearchBar& searchBar, const std::string& text) {
        (void)searchBar;
        (void)text;
    }
    // Return on the keyboard.
    virtual void searchBarSearchButtonClicked(SearchBar& searchBar) { (void)searchBar; }
    virtual void searchBarCancelButtonClicked(SearchBar& searchBar) { (void)searchBar; }
};

// Settings that every search bar of the process takes, those made before the change included (when they
// next move into a window), from the moment they are set.
struct SearchBarAppearance {
    std::optional<graphics::Font> textFont;         // the field's text and placeholder
    std::optional<graphics::Color> textColor;       // the field's text
    std::optional<graphics::Color> barButtonColor;  // the Cancel button's title
};

// A search field on a bar, with an optional Cancel button at its right. First responder is the field
// inside; the bar's becomeFirstResponder and resignFirstResponder pass to it.
class SearchBar : public View {
public:
    static constexpr double kDefaultHeight = 56;
    static constexpr double kCancelWidth = 70;

    SearchBar();
    explicit SearchBar(const graphics::Rect& frame);
    ~SearchBar() override;

    std::string text() const { return field_->text(); }
    void setText(const std::string& text) { field_->setText(text); }
    std::string placeholder() const { return field_->placeholder(); }
    void setPlaceholder(std::string placeholder) { field_->setPlaceholder(std::move(placeholder)); }
    bool showsCancelButton() const { return showsCancel_; }
    void setShowsCancelButton(bool shows);
    std::optional<graphics::Color> barTintColor() const { return backgroundColor(); }
    void setBarTintColor(std::optional<graphics::Color> color) { setBackgroundColor(color); }

    void setDelegate(std::weak_ptr<SearchBarDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<SearchBarDelegate> delegate() const { return delegate_.lock(); }

    const std::shared_ptr<TextField>& searchField() const { return field_; }
    // Shown left of the field (null: none); the clear icon is the field's clear button image.
    const graphics::Image& searchIcon() const { return searchIcon_->image(); }
    void setSearchIcon(graphics::Image image);
    void setClearIcon(graphics::Image image) { field_->setClearButtonImage(std::move(image)); }

    static SearchBarAppearance& appearance();
    // Takes the process's appearance now (a bar does at creation and when it moves into a window).
    void applyAppearance();
    const std::shared_ptr<Button>& cancelButton() const { return cancel_; }

    bool becomeFirstResponder() override { return field_->becomeFirstResponder(); }
    bool resignFirstResponder() override { return field_->resignFirstResponder(); }

    void layoutSubviews() override;
    void didMoveToWindow() override;

private:
    class FieldDelegate;

    std::shared_ptr<TextField> field_;
    std::shared_ptr<Button> cancel_;
    std::shared_ptr<ImageView> searchIcon_;
    std::shared_ptr<FieldDelegate> fieldDelegate_;
    std::weak_ptr<SearchBarDelegate> delegate_;
    bool showsCancel_ = false;
};

}  // namespace ui
