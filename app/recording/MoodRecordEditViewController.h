#pragma once
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/MoodViewController.h"
#include "app/core/controls/CVModalViewControllerDelegate.h"
#include "app/recording/MoodTagCompletionList.h"
#include "app/recording/MoodTagTableViewCell.h"
#include "platform/data/Context.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "app/core/controls/MoodNavBarButton.h"
#include "app/recording/MoodLocationViewController.h"
#include "platform/services/ImagePickerController.h"
#include "platform/services/MapView.h"
#include "platform/ui/DatePicker.h"

class MoodRecord;
class MoodRecordState;
class MoodTag;

// The screen on which one entry is written. It works on two snapshots: Done applies the current one, Cancel
// (confirmed) the initial one; every entry into the background applies the current one too.
class MoodRecordEditViewController : public MoodViewController,
                                     public ui::TextViewDelegate,
                                     public ui::TableViewDataSource,
                                     public ui::TableViewDelegate,
                                     public MoodTagCellEditDelegate,
                                     public services::ImagePickerControllerDelegate,
                                     public MoodLocationViewControllerDelegate {
public:
    // The view of the lines behind the note.
    static constexpr int kLinesViewTag = 42;

    // Observes the background from here on, until Done or a confirmed Cancel.
    explicit MoodRecordEditViewController(const std::string& nibName = "MoodRecordEditViewController",
                                          std::shared_ptr<foundation::Bundle> bundle = nullptr);
    ~MoodRecordEditViewController() override;

    const std::shared_ptr<MoodRecord>& recordInEdit() const { return recordInEdit_; }
    void setRecordInEdit(std::shared_ptr<MoodRecord> record) { recordInEdit_ = std::move(record); }
    const std::shared_ptr<MoodRecordState>& initialState() const { return initialState_; }
    // The two snapshots share what their applies wrote, so Cancel gives back only what this editor replaced.
    void setInitialState(std::shared_ptr<MoodRecordState> state);
    const std::shared_ptr<MoodRecordState>& currentState() const { return currentState_; }
    void setCurrentState(std::shared_ptr<MoodRecordState> state);
    bool isEditing() const { return editing_; }
    void setEditing(bool editing) { editing_ = editing; }
    std::shared_ptr<CVModalViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<CVModalViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // Applies the snapshot and closes; a save that fails leaves the editor open on the unsaved entry (the
    // delegate tells the person why).
    void done();
    // Asks first; "Yes" gives the initial snapshot back.
    std::shared_ptr<ui::AlertController> cancel();
    // Applies the current snapshot; nothing (logged) when the record is gone, deleted or of another context.
    // False when the entry did not reach the store.
    bool saveChanges();
    void markEdited();
    void rotateToPortraitWithCompletion(std::function<void()> completion);

    // Shows the thumbnail on the photo card and lays the screen out again.
    void setMoodPhotoThumb(const graphics::Image& thumb);
    void setDateValue(const foundation::Date& date);
    foundation::DateFormatter& dateFormatter();
    // Stores the completion list and reloads it; opening or closing it lays the screen out again.
    void setCompletionOptions(std::vector<std::shared_ptr<MoodTag>> options);
    const std::vector<std::shared_ptr<MoodTag>>& completionOptions() const { return completionOptions_; }
    void setUtilityViewsHidden(bool hidden);

    // Layout and orientation.
    void updateOrientationTo(ui::InterfaceOrientation orientation, bool useEnsure);
    void layoutTagEditFrameForOrientation(ui::InterfaceOrientation orientation, bool behindScreen);
    void adaptateTextViewHeightToKeyboardHeightForIOS8AtOrientationIfCan(ui::InterfaceOrientation orientation);
    void updateLinesHeight();
    double screenWidth() const;
    double screenHeight() const;
    ui::InterfaceOrientation currentInterfaceOrientation() const;
    bool allowsLandscape() const { return allowsLandscape_; }

    bool prefersStatusBarHidden() const { return false; }
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }
    bool shouldAutorotate() const override { return true; }
    unsigned supportedInterfaceOrientations() const override { return ui::InterfaceOrientationMaskAllButUpsideDown; }
    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation) const override;
    ui::InterfaceOrientation preferredInterfaceOrientationForPresentation() const override;
    void willAnimateRotationToInterfaceOrientation(ui::InterfaceOrientation orientation, double duration) override;
    void viewWillTransitionToSize(graphics::Size size, ui::TransitionCoordinator& coordinator) override;
    void didRotateFromInterfaceOrientation(ui::InterfaceOrientation from) override;

    void textViewDidChange(ui::TextView& textView) override;

    // Note and tags: completion, used tags, the tag panel, rename and delete (MoodRecordEditTags.cpp).
    enum class UnitList { Default, FrenchCanadian, Russian };
    // Which unit list a language and locale get; the titles of a list in order.
    static UnitList unitListFor(const std::string& firstPreferredLanguage, const std::string& localeIdentifier);
    static const std::vector<std::string>& unitTitles(UnitList list);
    static graphics::Rect unitButtonFrame(std::size_t position);

    bool shouldChangeTextInRange(ui::TextView& textView, foundation::Range range, const std::string& replacement) override;
    std::optional<foundation::Range> rangeOfIncompleteTagInTextView(ui::TextView& textView) const;
    void checkTagCompletion();
    std::vector<std::shared_ptr<MoodTag>> completionOptionsForString(const std::string& prefix, std::size_t limit);
    std::shared_ptr<data::Context> createChildManagedObjectContext();
    const std::shared_ptr<data::Context>& childMoc() const { return completion_.existingChildContext(); }
    void refreshTagsList();
    const std::vector<std::string>& usedTagsArray() const { return usedTagsArray_; }
    bool isDeleted() const { return completion_.isDeleted(); }

    std::size_t numberOfSections(ui::TableView& tableView) override;
    std::size_t numberOfRowsInSection(ui::TableView& tableView, std::size_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

    void tagEdit(const std::shared_ptr<MoodTag>& tag) override;
    // Asks first; "Delete" removes the tag.
    void tagDelete(const std::shared_ptr<MoodTag>& tag) override;
    std::shared_ptr<ui::AlertController> lastTagAlert() const { return lastTagAlert_; }
    void tagEditDone();
    void tagEditCancel();
    void tagButtonClicked(ui::Button& button);
    // Renames the tag across all notes; false (with an alert) when the name or unit is refused.
    bool updateMoodTag(const std::string& oldName, const std::string& newName, const std::shared_ptr<MoodTag>& tag);
    void removeMoodTag(const std::shared_ptr<MoodTag>& tag);
    bool isTagEditing() const { return isTagEditing_; }
    const std::shared_ptr<MoodTag>& editingTag() const { return editingTag_; }
    const std::vector<std::shared_ptr<ui::Button>>& unitButtons() const { return unitButtons_; }
    const std::shared_ptr<ui::TextField>& tagNameField() const { return tagNameField_; }
    const std::shared_ptr<ui::TextField>& tagUnitField() const { return tagUnitField_; }

    // Outlets.
    const std::shared_ptr<ui::TextView>& moodTextView() const { return moodTextView_; }
    const std::shared_ptr<ui::View>& topBarBackgroundView() const { return topBarBackgroundView_; }
    const std::shared_ptr<ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<ui::Button>& dateButton() const { return dateButton_; }
    const std::shared_ptr<ui::View>& navBarContainer() const { return navBarContainer_; }
    const std::shared_ptr<ui::View>& aboveKeyboardView() const { return aboveKeyboardView_; }
    const std::shared_ptr<ui::View>& photoContainer() const { return photoContainer_; }
    const std::shared_ptr<ui::View>& locationContainer() const { return locationContainer_; }
    const std::shared_ptr<ui::ImageView>& faceImage() const { return faceImage_; }
    const std::shared_ptr<services::MapView>& mapView() const { return mapView_; }
    const std::shared_ptr<ui::View>& tagTableContainer() const { return tagTableContainer_; }
    const std::shared_ptr<ui::TableView>& tagTable() const { return tagTable_; }
    const std::shared_ptr<ui::View>& tagEditView() const { return tagEditView_; }
    const std::shared_ptr<ui::View>& tagEditBackgroundView() const { return tagEditBackgroundView_; }
    const std::shared_ptr<ui::View>& topBackgroundView() const { return topBackgroundView_; }
    const std::shared_ptr<ui::View>& statusBarView() const { return statusBarView_; }
    const std::shared_ptr<ui::View>& linesView() const { return linesView_; }

    // Photo (MoodRecordEditViewController+Photo.cpp).
    std::shared_ptr<ui::AlertController> actionButtonClicked();
    // 0: the camera (none here: null), 2: the library.
    std::shared_ptr<services::ImagePickerController> pickerFromType(int type);
    void imagePickerController(services::ImagePickerController& picker, const services::ImagePickerInfo& info) override;
    void imagePickerControllerDidCancel(services::ImagePickerController& picker) override;
    graphics::Image image(const graphics::Image& image, graphics::Size byScalingToSize) const;
    bool isImagePickerOpen() const { return isImagePickerOpen_; }

    // Date and time, behind the passcode (MoodRecordEditViewController+Date.cpp).
    void dateButtonClick();
    void showPassCodeInput();
    void timePickerDone();
    void timePickerCancel() { timePickerCancelWithBecomeTextView(true); }
    void timePickerCancelWithBecomeTextView(bool becomeTextView);
    void loadDatePicker();
    const std::shared_ptr<ui::DatePicker>& timePicker();
    const std::shared_ptr<ui::View>& timePickerContainer();
    void setPickerViewVisible(bool visible, ui::InterfaceOrientation orientation, bool animated);
    void setFramePickerViewVisible(bool visible, ui::InterfaceOrientation orientation);
    // A completion list that opens while a date is picked (a token at the cursor) closes the panel, as Cancel.
    void cancelDatePickingForCompletionList();
    // The panel's Cancel and Done x on notched phones (kept on the others).
    void layoutPickerButtons(ui::InterfaceOrientation orientation);
    void textViewDidBeginEditing(ui::TextView& textView) override;
    bool isPickerOpen() const { return isPickerOpen_; }
    bool isTimeEditing() const { return isTimeEditing_; }
    bool timePickerCancelled() const { return timePickerCancelled_; }
    bool isUnlocked() const { return isUnlocked_; }
    bool becomeTextView() const { return becomeTextView_; }

    // Place (MoodRecordEditViewController+Place.cpp).
    std::shared_ptr<ui::AlertController> locationButtonClicked();
    std::shared_ptr<MoodLocationViewController> takeLocation();
    void didMoodLocationViewControllerLocationChanged(double latitude, double longtitude) override;
    // The small map, each time the editor has appeared: the entry's place, or hidden.
    void showPlaceOnSmallMap();

private:
    // Tags (MoodRecordEditTags.cpp).
    void prepareTagViews();
    void addUnitButtons();
    void insertUnitAfterTypedColon(ui::TextView& textView);
    void closeTagPanel();
    void layoutTagTableWidth();

    bool recordIsUsable() const;
    void stopObserving() { backgroundObserver_.remove(); }

    std::shared_ptr<MoodRecord> recordInEdit_;
    std::shared_ptr<MoodRecordState> initialState_;
    std::shared_ptr<MoodRecordState> currentState_;
    bool editing_ = false;
    std::weak_ptr<CVModalViewControllerDelegate> delegate_;
    foundation::NotificationObserver backgroundObserver_;
    std::optional<foundation::DateFormatter> dateFormatter_;
    std::vector<std::shared_ptr<MoodTag>> completionOptions_;
    MoodTagCompletionList completion_;
    std::vector<std::string> usedTagsArray_;
    std::shared_ptr<MoodTag> editingTag_;
    std::vector<std::shared_ptr<ui::Button>> unitButtons_;
    std::shared_ptr<ui::AlertController> lastTagAlert_;

    bool wasViewWillAppear_ = false;
    bool shouldKeepStatusBarBackground_ = false;
    bool allowsLandscape_ = false;
    bool isRotated_ = false;
    bool isClose_ = false;
    bool isPickerOpen_ = false;
    bool isImagePickerOpen_ = false;
    bool isTagEditing_ = false;
    ui::InterfaceOrientation needRotateInterfaceToOrientation_ = ui::InterfaceOrientation::Unknown;

    std::shared_ptr<ui::View> statusBarView_, topBarBackgroundView_, navBarContainer_, dateClip_;
    std::shared_ptr<ui::Label> titleLabel_;
    std::shared_ptr<ui::Button> dateButton_, cancelButton_, doneButton_;
    std::shared_ptr<ui::View> backgroundView_, topBackgroundView_, aboveKeyboardView_;
    std::shared_ptr<ui::TextView> moodTextView_;
    std::shared_ptr<ui::View> photoContainer_, photoRotatedView_, locationContainer_, locationRotatedView_;
    std::shared_ptr<services::MapView> mapView_;
    std::shared_ptr<ui::ImageView> mapPin_;
    // The date panel, of its own file.
    std::shared_ptr<ui::View> timePickerContainer_;
    std::shared_ptr<ui::DatePicker> timePicker_;
    std::shared_ptr<ui::View> pickerOverlayView_;
    std::shared_ptr<MoodNavBarLeatherButton> cancelPickerButton_, donePickerButton_;
    bool isTimeEditing_ = false;
    bool timePickerCancelled_ = false;
    bool isUnlocked_ = false;
    bool becomeTextView_ = false;
    std::shared_ptr<ui::ImageView> faceImage_;
    std::shared_ptr<ui::View> tagTableContainer_, tagEditView_;
    std::shared_ptr<ui::TableView> tagTable_;
    std::shared_ptr<ui::ImageView> tagTableBackImageView_;
    std::shared_ptr<ui::TextField> tagNameField_, tagUnitField_;
    std::shared_ptr<ui::View> linesView_, tagEditBackgroundView_;
    std::shared_ptr<ui::View> photoOverlayView_;
    std::array<std::shared_ptr<ui::View>, 8> decoration_;
};
