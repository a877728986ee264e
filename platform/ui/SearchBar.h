#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Button.h"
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
    const std::shared_ptr<Button>& cancelButton() const { return cancel_; }

    bool becomeFirstResponder() override { return field_->becomeFirstResponder(); }
    bool resignFirstResponder() override { return field_->resignFirstResponder(); }

    void layoutSubviews() override;

private:
    class FieldDelegate;

    std::shared_ptr<TextField> field_;
    std::shared_ptr<Button> cancel_;
    std::shared_ptr<FieldDelegate> fieldDelegate_;
    std::weak_ptr<SearchBarDelegate> delegate_;
    bool showsCancel_ = false;
};

}  // namespace ui
