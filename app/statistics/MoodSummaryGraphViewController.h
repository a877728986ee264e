#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/MoodViewController.h"
#include "app/core/model/MoodRecord.h"
#include "app/statistics/MoodTagGraphCell.h"
#include "app/statistics/graph/GraphView.h"
#include "app/statistics/graph/MoodThirdValue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/Label.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/ProgressOverlay.h"
#include "platform/ui/TableView.h"

// The valued tags of a set of notes: "#name:number unit" (the unit may be empty), one statistic per lower-case
// name and unit, a tag counted once per note with its first value there. Keys "name:unit" in table order.
struct MoodValuedTagTable {
    std::map<std::string, std::shared_ptr<MoodThirdValue>> completionOptions;
    std::vector<std::string> orderedKeys;
};
MoodValuedTagTable MoodValuedTagsOfNotes(const std::vector<std::string>& notes);

// The graph's day axis for entries from first to last: whole local days, at least ten. Without entries the
// ten days that end tonight.
std::pair<foundation::Date, foundation::Date> MoodGraphDateRange(std::optional<foundation::Date> first,
                                                                 std::optional<foundation::Date> last,
                                                                 foundation::Date now);

// The drawer's height for a number of valued tags: hidden without any, a row of 28 points each up to five.
double MoodGraphDrawerHeight(std::size_t keys);

// The landscape graph screen, opened from the Mood Trend card in a landscape-only stack: the graph of every
// entry, a drawer with the valued tags of the notes (a tap draws a tag as a line in the colour of its place
// among the chosen ones, at most seven), the settings and Done. Entries and statistics are read once, at load.
class MoodSummaryGraphViewController : public MoodViewController,
                                       public GraphViewDelegate,
                                       public ui::TableViewDataSource,
                                       public ui::TableViewDelegate,
                                       public ui::GestureRecognizerDelegate {
public:
    static constexpr std::size_t kMaximumSelectedTags = 7;

    explicit MoodSummaryGraphViewController(const std::string& nibName = "MoodSummaryGraphViewController",
                                            std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}
    ~MoodSummaryGraphViewController() override;

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    bool shouldAutorotate() const override { return true; }
    unsigned supportedInterfaceOrientations() const override { return ui::InterfaceOrientationMaskLandscape; }
    ui::InterfaceOrientation preferredInterfaceOrientationForPresentation() const override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }
    // Landscape left while the status bar is, else landscape right.
    ui::InterfaceOrientation interfaceOrientation() const;

    void loadTags();
    std::vector<std::shared_ptr<MoodRecord>> memoryRecords();
    void addGraphView();
    void setTagContainerViewHeight();
    double tagContainerX(double width) const;
    double tagContrainerViewYMin() const;
    double tagContainerViewYMax() const;
    void panGestureSelector(ui::PanGestureRecognizer& recognizer);
    void updateOrientationTo(ui::InterfaceOrientation orientation);
    std::string tagByIndex(std::size_t row) const;
    int32_t checkedType(const std::shared_ptr<MoodThirdValue>& value) const;
    void graphSmoothChanged();
    void openGraphSettings();
    void moodSummaryChartViewSettingsClicked();
    void doneClick();

    // GraphViewDelegate.
    void graphViewWillUpdate(GraphView& view) override;
    void graphViewDidUpdate(GraphView& view) override;

    // Table.
    std::size_t numberOfSections(ui::TableView& tableView) override;
    std::size_t numberOfRowsInSection(ui::TableView& tableView, std::size_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    double heightForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

    // The drawer's pan takes only touches that start on the handle's zone and not on the table.
    bool shouldReceiveTouch(ui::GestureRecognizer& recognizer, const ui::Touch& touch) override;

    const std::map<std::string, std::shared_ptr<MoodThirdValue>>& completionOptions() const { return completionOptions_; }
    const std::vector<std::string>& orderedKeys() const { return orderedKeys_; }
    const std::vector<std::shared_ptr<MoodThirdValue>>& selectedTags() const { return selectedTags_; }
    const std::shared_ptr<GraphView>& graphView() const { return graphView_; }
    const std::shared_ptr<ui::ProgressOverlay>& hud() const { return hud_; }
    double heightMenu() const { return heightMenu_; }
    const std::shared_ptr<ui::View>& tagContainerView() const { return tagContainerView_; }
    const std::shared_ptr<ui::TableView>& tagTableView() const { return tagTableView_; }
    const std::shared_ptr<ui::ImageView>& pinchImageView() const { return pinchImageView_; }
    const std::shared_ptr<ui::View>& topBackgroundView() const { return topBackgroundView_; }
    const std::shared_ptr<ui::View>& navBarContainer() const { return navBarContainer_; }
    const std::shared_ptr<ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<ui::Button>& settingsButton() const { return settingsButton_; }
    const std::shared_ptr<ui::Button>& doneButton() const { return doneButton_; }
    const std::shared_ptr<ui::PanGestureRecognizer>& drawerPan() const { return pan_; }

private:
    // The handle's frame in the screen's view, grown 30 points above and below.
    graphics::Rect handleZone() const;

    std::map<std::string, std::shared_ptr<MoodThirdValue>> completionOptions_;
    std::vector<std::string> orderedKeys_;
    std::vector<std::shared_ptr<MoodThirdValue>> selectedTags_;
    std::shared_ptr<GraphView> graphView_;
    std::shared_ptr<ui::ProgressOverlay> hud_;
    double heightMenu_ = 0;
    bool shouldKeepStatusBarBackground_ = false;
    std::shared_ptr<const ui::InterfaceNib> cellNib_;
    bool dragging_ = false;
    double lastY_ = 0;
    std::shared_ptr<ui::PanGestureRecognizer> pan_;
    foundation::NotificationObserver smoothObserver_;

    std::shared_ptr<ui::View> tagContainerView_, topBackgroundView_, navBarContainer_;
    std::shared_ptr<ui::TableView> tagTableView_;
    std::shared_ptr<ui::ImageView> pinchImageView_;
    std::shared_ptr<ui::Label> titleLabel_;
    std::shared_ptr<ui::Button> settingsButton_, doneButton_;
};
