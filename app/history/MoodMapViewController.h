/*
 * Declares a map screen that sits between five callback interfaces and the objects it holds.
 * Annotations arrive from the data reader, the cluster controller asks for titles and subtitles,
 * and the map view asks for annotation views and reports selections and region changes. The period
 * picker and the tag list deliver the two filters through their own delegate calls, and those
 * filters are kept here as optional dates and a set of names. The private flags and the one
 * delayed block carry the state of centring the map on the own position between calls.
 */
#pragma once
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/MoodViewController.h"
#include "app/history/MapDataReader.h"
#include "app/history/MapSettings.h"
#include "app/history/MoodDatePickerPeriod.h"
#include "app/history/MoodSelectTagViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queue.h"
#include "platform/services/MapClusterController.h"
#include "platform/services/MapView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"

// These types appear here just behind shared pointers or in signatures, so declarations are
// enough. A source file that calls their methods has to include their headers.
class LocationHelper;
class MoodExpandableButton;
class MoodTag;

// The Map tab: every located entry as a point, grouped into clusters drawn as pies or average circles,
// restricted to a period and to tags. Nothing of its state is stored. Main queue only.
class MoodMapViewController : public MoodViewController,
                              public MapDataReaderDelegate,
                              public services::MapClusterControllerDelegate,
                              public services::MapViewDelegate,
                              public MoodPeriodDatePickerDelegate,
                              public MoodSelectTagDelegate {
public:
    static constexpr const char* kClusterReuseIdentifier = "clusterAnnotation";
    static constexpr const char* kUserLocationReuseIdentifier = "userLocation";
    static constexpr double kPickerHeight = 320;
    // Seeds mapVisibleSquare_, which is a separate value per screen and may differ from this one
    // later. The 64-bit type matches that field.
    static constexpr int64_t kMapVisibleSquare = 20000;
    static constexpr double kFirstOwnLocationDelay = 1.5;
    static constexpr double kOwnLocationRetry = 1;

    // Both arguments have defaults, so this also serves as the default constructor. `explicit`
    // keeps a plain string from turning into a screen by conversion.
    explicit MoodMapViewController(const std::string& nibName = "MoodMapViewController",
                                   std::shared_ptr<foundation::Bundle> bundle = nullptr);
    ~MoodMapViewController() override;

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::Default; }

    void refreshMap();
    void updateWithSettings(const MapSettings& settings);
    void showOwnLocation();
    void showLocationClicked();
    void showTagSelectViewController();
    // MoodSelectTagViewController calls this at most once per visit, after it has left its parent.
    // The vector may be empty, and it is that screen's own member passed by reference, so whatever
    // is needed later has to be copied during the call.
    void selectionCompleatedWithSet(const std::vector<std::shared_ptr<MoodTag>>& tags) override;
    void changeModeButtonClicked();
    void filterButtonClicked();
    void setPickerViewVisible(bool visible, bool animated);
    double pickerHeight() const { return kPickerHeight; }
    void backgroundClick();
    // Both ends of the period arrive together in one call, whereas startFilterDate_ and
    // endFilterDate_ are separately optional. Code that reads them has to handle the empty state
    // they start in.
    void setFilterFromDate(foundation::Date start, foundation::Date end) override;
    void resetFilter() override;
    void alignTagLabel();
    // The members' levels, ascending (equal levels keep the members' order).
    static std::vector<int64_t> moodsArrayForClusterAnnotation(const services::MapClusterAnnotation& annotation);

    // MapDataReaderDelegate.
    void dataReader(MapDataReader& reader, const std::vector<std::shared_ptr<MoodMapPointAnnotation>>& annotations) override;
    // MapClusterControllerDelegate.
    std::string titleForMapClusterAnnotation(services::MapClusterController& controller,
                                             const services::MapClusterAnnotation& annotation) override;
    std::string subtitleForMapClusterAnnotation(services::MapClusterController& controller,
                                                const services::MapClusterAnnotation& annotation) override;
    // The annotation comes as a shared pointer here, so an implementation may keep it. The title
    // and subtitle calls get a plain reference, which promises nothing beyond the call.
    void willReuseMapClusterAnnotation(services::MapClusterController& controller,
                                       const std::shared_ptr<services::MapClusterAnnotation>& annotation) override;
    // MapViewDelegate.
    std::shared_ptr<services::AnnotationView> viewForAnnotation(services::MapView& mapView,
                                                                const std::shared_ptr<services::MapAnnotation>& annotation) override;
    void didSelectAnnotationView(services::MapView& mapView, services::AnnotationView& view) override;
    void regionDidChange(services::MapView& mapView, bool animated) override;

    // This getter and the similar ones below return a reference to the member itself. The pointer
    // is null until the member has been assigned, and a caller that must outlive the screen or a
    // reassignment needs its own copy of the pointer.
    const std::shared_ptr<services::MapView>& mapView() const { return mapView_; }
    const std::shared_ptr<ui::Control>& backgroundView() const { return backgroundView_; }
    const std::shared_ptr<services::MapClusterController>& mapClusterController() const { return mapClusterController_; }
    const std::shared_ptr<MapDataReader>& dataReader() const { return dataReader_; }
    const MapSettings& settings() const { return settings_; }
    int64_t mapVisibleSquare() const { return mapVisibleSquare_; }
    const std::shared_ptr<MoodExpandableButton>& mapTypeButton() const { return mapTypeButton_; }
    const std::shared_ptr<ui::Button>& userLocationButton() const { return userLocationButton_; }
    const std::shared_ptr<ui::Button>& filterButton() const { return filterButton_; }
    const std::shared_ptr<ui::Button>& tagSelectButton() const { return tagSelectButton_; }
    const std::shared_ptr<ui::Button>& changeModeButton() const { return changeModeButton_; }
    const std::string& changeModeImageName() const { return changeModeImageName_; }
    const std::shared_ptr<MoodDatePickerPeriod>& datePickerPeriod() const { return datePickerPeriod_; }
    const std::shared_ptr<ui::Label>& startDateLabel() const { return startDateLabel_; }
    const std::shared_ptr<ui::Label>& endDateLabel() const { return endDateLabel_; }
    const std::shared_ptr<ui::Label>& tagsLabel() const { return tagsLabel_; }
    bool averageDrawing() const { return averageDrawing_; }
    // An empty optional means that no date has been set for that end, which is how both ends
    // start. Test it before dereferencing.
    const std::optional<foundation::Date>& startFilterDate() const { return startFilterDate_; }
    const std::optional<foundation::Date>& endFilterDate() const { return endFilterDate_; }
    // The tag filter, kept as names: a restore replaces the store its tags came from.
    const std::set<std::string>& selectedTagNames() const { return selectedTagNames_; }
    bool tagSelecting() const { return tagSelecting_; }
    // How often the map was centred on the own position, and how often the read was restarted.
    int ownLocationCentringCount() const { return centringCount_; }
    int refreshCount() const { return refreshCount_; }

private:
    void createControls();
    void configure(const std::shared_ptr<ui::View>& control);
    std::shared_ptr<ui::Button> makeButton(const graphics::Rect& frame, const std::string& image, const std::string& name,
                                           std::function<void()> action);
    // The view is the output and the annotation is read-only, so the same annotation can be drawn
    // again into another view.
    void updateClusterView(services::AnnotationView& view, const services::MapClusterAnnotation& annotation);
    // At most one own-position request waits; `keepSpan` asks it to keep the map's span.
    void scheduleOwnLocation(double delay, bool keepSpan);
    // Being const, this can report on the position but cannot schedule or centre anything itself.
    // Those steps belong to the two non-const methods around it.
    bool hasUsableFix() const;
    void centreOnOwnPosition(bool keepSpan);
    std::string formattedDate(foundation::Date date) const;

    std::shared_ptr<services::MapView> mapView_;
    std::shared_ptr<ui::Control> backgroundView_;
    std::shared_ptr<LocationHelper> locationHelper_;
    // The hold on location updates while the map shows; dropping it ends them.
    std::shared_ptr<void> locationHold_;
    std::shared_ptr<MapDataReader> dataReader_;
    MapSettings settings_;
    std::shared_ptr<services::MapClusterController> mapClusterController_;
    std::shared_ptr<services::MapClusterer> mapClusterer_;
    std::shared_ptr<services::MapClusterAnimator> mapAnimator_;
    int64_t mapVisibleSquare_ = kMapVisibleSquare;
    std::shared_ptr<MoodExpandableButton> mapTypeButton_;
    std::shared_ptr<ui::Button> userLocationButton_, filterButton_, tagSelectButton_, changeModeButton_;
    // This start value belongs with averageDrawing_, which starts false. Changing the initial mode
    // means changing both, or the button's picture and the drawing would begin out of step.
    std::string changeModeImageName_ = "averageCircle";
    std::shared_ptr<MoodDatePickerPeriod> datePickerPeriod_;
    std::shared_ptr<ui::Label> startDateLabel_, endDateLabel_, tagsLabel_;
    bool averageDrawing_ = false;
    std::optional<foundation::Date> startFilterDate_, endFilterDate_;
    // A set holds each name once, so two chosen tags with the same name count as one entry here.
    // It starts empty.
    std::set<std::string> selectedTagNames_;
    bool tagSelecting_ = false;

    // Members are destroyed in reverse order of declaration, so the delayed request and this
    // observer go before the map, reader and cluster objects declared above. Keep them below those
    // members, so that they are gone first when the screen is torn down.
    foundation::NotificationObserver backupObserver_;
    foundation::DelayedBlock ownLocationRequest_;
    bool ownLocationPending_ = false, keepSpanRequested_ = false;
    // All three start false, so a new screen counts as not yet centred and not yet moved by the
    // user.
    bool firstCentringDone_ = false, userMovedMap_ = false, centring_ = false;
    int centringCount_ = 0, refreshCount_ = 0;
};
