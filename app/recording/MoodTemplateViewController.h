/*
 * Declares a view controller that is at once the delegate of its text view and the data source and
 * delegate of its completion table. Edits come in through the text view methods, become
 * completionOptions_ with the help of completion_, and are read back by the table methods.
 * Keyboard notifications update keyboardHeight_, which together with the options decides the
 * frames set in updateOrientationTo().
 */
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/MoodViewController.h"
#include "app/recording/MoodTagCompletionList.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Toolbar.h"

class MoodTag;

// The note template editor: the text every new entry's note starts with, stored only when the user leaves
// with Back. Typing a tag offers the completion list of the record editor, without editing or deleting tags.
class MoodTemplateViewController : public MoodViewController,
                                   public ui::TextViewDelegate,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate {
public:
    // Top of the completion container while options are shown; without options it lies at
    // screenHeight() instead.
    static constexpr double kCompletionY = 106;
    // The table's y, set anew at each layout.
    static constexpr double kTableY = 8;
    static constexpr double kToolbarHeight = 50;

    explicit MoodTemplateViewController(const std::string& nibName = "MoodTemplateViewController",
                                        std::shared_ptr<foundation::Bundle> bundle = nullptr);
    // Removes the keyboard observers, so the controller may go away while the keyboard is still
    // moving.
    ~MoodTemplateViewController() override;

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }

    void backButtonClicked();
    void returnButtonClicked();

    void checkTagCompletion();
    std::optional<foundation::Range> rangeOfIncompleteTagInTextView(ui::TextView& textView) const;
    std::vector<std::shared_ptr<MoodTag>> completionOptionsForString(const std::string& prefix, std::size_t limit);
    // Takes the list by value, so callers can move theirs in; an empty list closes the completion.
    void setCompletionOptions(std::vector<std::shared_ptr<MoodTag>> options);
    const std::vector<std::shared_ptr<MoodTag>>& completionOptions() const { return completionOptions_; }
    std::shared_ptr<data::Context> createChildManagedObjectContext();
    // Hands out the context completion_ already has, whereas createChildManagedObjectContext()
    // asks it for one.
    const std::shared_ptr<data::Context>& childMoc() const { return completion_.existingChildContext(); }
    double completionY() const { return kCompletionY; }
    double screenHeight() const;
    // Safe to call before the view is loaded, when it does nothing; a repeated call with unchanged
    // state sets the same frames again.
    void updateOrientationTo(ui::InterfaceOrientation orientation);
    ui::InterfaceOrientation currentInterfaceOrientation() const;
    double keyboardHeight() const { return keyboardHeight_; }

    bool shouldChangeTextInRange(ui::TextView& textView, foundation::Range range, const std::string& replacement) override;
    void textViewDidChange(ui::TextView& textView) override;

    std::size_t numberOfSections(ui::TableView& tableView) override;
    std::size_t numberOfRowsInSection(ui::TableView& tableView, std::size_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

    // Outlets.
    const std::shared_ptr<ui::TextView>& textView() const { return textView_; }
    const std::shared_ptr<ui::View>& tagTableContainer() const { return tagTableContainer_; }
    const std::shared_ptr<ui::TableView>& tagTable() const { return tagTable_; }
    const std::shared_ptr<ui::Toolbar>& keyboardToolbar() const { return toolbar_; }

private:
    void keyboardWillHideOrShow(const foundation::Notification& notification);
    void keyBoardDidHideOrShow(const foundation::Notification& notification);

    // The table's rows in display order. Replace it through setCompletionOptions() only, so the
    // table keeps step.
    std::vector<std::shared_ptr<MoodTag>> completionOptions_;
    MoodTagCompletionList completion_;
    // Stays 0 until a keyboard notification brings a finite frame, and keeps the last height after
    // the keyboard has gone.
    double keyboardHeight_ = 0;
    // Four registrations made in viewDidLoad(), two for "will" and two for "did".
    std::vector<foundation::NotificationObserver> keyboardObservers_;
    std::shared_ptr<ui::TextView> textView_;
    std::shared_ptr<ui::View> tagTableContainer_, aboveKeyboardView_;
    std::shared_ptr<ui::TableView> tagTable_;
    std::shared_ptr<ui::ImageView> tagTableBackImageView_;
    // Made in viewDidLoad() and only if there is a text view, so it is null before that.
    std::shared_ptr<ui::Toolbar> toolbar_;
};
