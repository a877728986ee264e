#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/MoodViewController.h"
#include "app/core/controls/CVPickerOverlayView.h"
#include "app/core/controls/CustomPageControl.h"
#include "app/statistics/MoodDrawChart.h"
#include "app/statistics/MoodSummaryChartView.h"
#include "app/statistics/MoodSummaryStatBar.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/ScrollView.h"

// The averages of the chosen period, what the page shows once reloaded.
struct MoodSummaryAverages {
    double total = 0;
    double lastWeek = 0;
    double lastMonth = 0;
};

// The first page of the Summary tab (interface file "MoodSummaryTotalViewController"): three average bars of
// the chosen period and, on a paged scroll view with three dots, the Mood Trend, Weekly Cycle and Daily Cycle
// cards. The trend card's period button slides up the period picker ("MoodPickerView"); its tag button opens
// the graph screen in landscape. It reloads on every change of the diary, a sync's end, a change of locale or
// time zone and on becoming active; while it is not on screen such a change only marks it out of date.
class MoodSummaryTotalViewController : public MoodViewController,
                                       public MoodSummaryChartDelegate,
                                       public ui::PickerViewDataSource,
                                       public ui::PickerViewDelegate,
                                       public ui::ScrollViewDelegate {
public:
    static constexpr int kPeriodCount = 6;

    explicit MoodSummaryTotalViewController(const std::string& nibName = "MoodSummaryTotalViewController",
                                            std::shared_ptr<foundation::Bundle> bundle = nullptr);
    ~MoodSummaryTotalViewController() override;

    // Fetch, averages, images, then the screen; computes state only before the view has loaded.
    void reloadMoodRecords();
    // Puts the state on screen; outlets not loaded yet are skipped.
    void updateViews();
    // A change of data or environment: reloads at once while on screen, else marks the page out of date. From
    // another thread it is handed to the main queue.
    void invalidate();
    // The size every chart image and card gets (at (10, 10) of its page).
    static graphics::Rect frameForFirstChart();

    // The period code as stored: 0 when absent; a value that is no number or lies outside 0..5 stays as it is
    // (no number reads -1) and means every entry.
    static long storedChartType();
    // The period's entries as [start, end), none for every entry.
    static std::optional<std::pair<foundation::Date, foundation::Date>> periodBounds(long code, foundation::Date now);
    static MoodSummaryAverages averages(const std::vector<MoodChartSample>& samples, foundation::Date now);

    // The period picker.
    void loadPicker();
    void adjustPickerView();
    void setPickerViewVisible(bool visible, bool animated);
    void doneButtonClicked();
    static double pickerHeight() { return 160; }
    static double screenWidth();
    static double screenHeight();

    // MoodSummaryChartDelegate
    void moodSummaryChartViewClicked() override;
    void moodSummaryStartDateClicked() override;
    // Picker data source and delegate.
    std::size_t numberOfComponents(ui::PickerView& picker) override;
    std::size_t numberOfRowsInComponent(ui::PickerView& picker, std::size_t component) override;
    std::string titleForRow(ui::PickerView& picker, std::size_t row, std::size_t component) override;
    std::optional<graphics::AttributedString> attributedTitleForRow(ui::PickerView& picker, std::size_t row,
                                                                    std::size_t component) override;
    // Scroll view delegate: the dots follow the page.
    void scrollViewDidScroll(ui::ScrollView& scrollView) override;

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    // State, for the tab and tests.
    bool dataUpToDate() const { return dataUpToDate_; }
    const MoodSummaryAverages& currentAverages() const { return averages_; }
    const graphics::Image& alltimeImage() const { return alltimeImage_; }
    const graphics::Image& weeklyImage() const { return weeklyImage_; }
    const graphics::Image& dailyImage() const { return dailyImage_; }
    // The number of entries the last reload used.
    std::size_t recordCount() const { return recordCount_; }
    // How many reloads fetched and drew.
    std::size_t reloadCount() const { return reloadCount_; }

    const std::shared_ptr<MoodSummaryStatBar>& totalStatBar() const { return totalStatBar_; }
    const std::shared_ptr<MoodSummaryStatBar>& weekStatBar() const { return weekStatBar_; }
    const std::shared_ptr<MoodSummaryStatBar>& monthStatBar() const { return monthStatBar_; }
    const std::shared_ptr<ui::ScrollView>& scrollView() const { return scrollView_; }
    const std::shared_ptr<ui::View>& backgroundView() const { return backgroundView_; }
    const std::shared_ptr<ui::View>& bottomView() const { return bottomView_; }
    const std::shared_ptr<MoodSummaryChartView>& chartViewAlltime() const { return chartViewAlltime_; }
    const std::shared_ptr<MoodSummaryChartView>& chartViewWeekly() const { return chartViewWeekly_; }
    const std::shared_ptr<MoodSummaryChartView>& chartViewDaily() const { return chartViewDaily_; }
    const std::shared_ptr<ui::View>& filterContainer() const { return filterContainer_; }
    const std::shared_ptr<ui::View>& pickerContainer() const { return pickerContainer_; }
    const std::shared_ptr<CVPickerOverlayView>& pickerOverlayView() const { return pickerOverlayView_; }
    const std::shared_ptr<ui::PickerView>& pickerView() const { return pickerView_; }
    const std::shared_ptr<ui::Button>& doneButton() const { return doneButton_; }
    const std::shared_ptr<CustomPageControl>& pageControl() const { return pageControl_; }

private:
    std::vector<MoodChartSample> fetchPeriod();

    std::shared_ptr<MoodSummaryStatBar> totalStatBar_, weekStatBar_, monthStatBar_;
    std::shared_ptr<ui::ScrollView> scrollView_;
    std::shared_ptr<ui::View> backgroundView_;
    std::shared_ptr<ui::View> bottomView_;
    std::shared_ptr<MoodSummaryChartView> chartViewAlltime_, chartViewWeekly_, chartViewDaily_;
    std::shared_ptr<ui::View> filterContainer_, pickerContainer_;
    std::shared_ptr<CVPickerOverlayView> pickerOverlayView_;
    std::shared_ptr<ui::PickerView> pickerView_;
    std::shared_ptr<ui::Button> doneButton_;
    std::shared_ptr<CustomPageControl> pageControl_;

    MoodSummaryAverages averages_;
    graphics::Image alltimeImage_, weeklyImage_, dailyImage_;
    // Too little data for each chart, as its drawing found.
    bool notEnoughAlltime_ = false, notEnoughWeekly_ = false, notEnoughDaily_ = false;
    bool dataUpToDate_ = false;
    std::size_t reloadCount_ = 0;
    std::size_t recordCount_ = 0;
    std::vector<foundation::NotificationObserver> observers_;
    foundation::NotificationObserver activeObserver_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
