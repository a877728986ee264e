#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodViewController.h"
#include "app/core/controls/MoodExpandableButton.h"
#include "app/core/controls/MoodNavBarButton.h"
#include "app/recording/LocationHelper.h"
#include "platform/services/MapView.h"
#include "platform/services/ServiceSettings.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/TableView.h"

class MoodLocationViewControllerDelegate {
public:
    virtual ~MoodLocationViewControllerDelegate() = default;
    virtual void didMoodLocationViewControllerLocationChanged(double latitude, double longtitude) = 0;
};

// The place picker: the user pans a map under a fixed centre pin, or picks a search result, and Done hands
// the centre to the delegate. It opens on the entry's place, else on the own position once there is one.
// Done reports only a place the map really showed (the entry's, a fix, a pan or a chosen result); without
// one the entry keeps no place. Main queue only.
class MoodLocationViewController : public MoodViewController,
                                   public services::MapViewDelegate,
                                   public ui::SearchBarDelegate,
                                   public ui::TableViewDelegate,
                                   public ui::TableViewDataSource {
public:
    static constexpr double kZoom = 0.05;
    static constexpr double kRowHeight = 50;
    static constexpr double kOwnLocationDelay = 1.5;
    static constexpr double kRetryInterval = 1;
    static constexpr double kListAnimation = 0.25;

    explicit MoodLocationViewController(const std::string& nibName = "MoodLocationViewController",
                                        std::shared_ptr<foundation::Bundle> bundle = nullptr);
    ~MoodLocationViewController() override;

    void setDelegate(std::weak_ptr<MoodLocationViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<MoodLocationViewControllerDelegate> delegate() const { return delegate_.lock(); }
    // The place to open on; -1, -1 for none.
    void setCoordinates(double latitude, double longtitude);
    double currentLatitude() const { return currentLatitude_; }
    double currentLongtitude() const { return currentLongtitude_; }
    double zoom() const { return zoom_; }
    const std::vector<services::AutocompletePrediction>& items() const { return items_; }

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }

    void showOwnLocation();
    void showLocationClicked();
    void moveCurrentCoordinates(bool animated);
    void doneButtonClicked();
    // An empty text empties the list; the answer to the newest text is the one shown.
    void searchWithText(const std::string& text);
    void showResults();
    void hideResults();

    // SearchBarDelegate.
    void searchBarTextDidBeginEditing(ui::SearchBar& searchBar) override;
    void searchBarTextDidEndEditing(ui::SearchBar& searchBar) override;
    void searchBarTextDidChange(ui::SearchBar& searchBar, const std::string& text) override;
    void searchBarSearchButtonClicked(ui::SearchBar& searchBar) override;
    void searchBarCancelButtonClicked(ui::SearchBar& searchBar) override;
    // Table.
    std::size_t numberOfRowsInSection(ui::TableView& tableView, std::size_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    double heightForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    // MapViewDelegate: a change the screen did not make is the user's pan.
    void regionWillChange(services::MapView& mapView, bool animated) override;

    // Outlets and the views made on first appearance.
    const std::shared_ptr<services::MapView>& mapView() const { return mapView_; }
    const std::shared_ptr<ui::SearchBar>& searchBar() const { return searchBar_; }
    const std::shared_ptr<MoodNavBarLeatherButton>& doneButton() const { return doneButton_; }
    const std::shared_ptr<ui::View>& tableContainer() const { return tableContainer_; }
    const std::shared_ptr<ui::View>& tableBackView() const { return tableBackView_; }
    const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<ui::Button>& userLocationButton() const { return userLocationButton_; }
    const std::shared_ptr<MoodExpandableButton>& mapTypeButton() const { return mapTypeButton_; }
    const std::shared_ptr<ui::ImageView>& currentImageView() const { return currentImageView_; }
    // Whether the map shows a place Done may report.
    bool showsPlace() const { return showsPlace_; }

private:
    bool helperHasUsableFix() const;
    void setListHeight();
    std::weak_ptr<MoodLocationViewController> weakSelf();

    std::weak_ptr<MoodLocationViewControllerDelegate> delegate_;
    double currentLatitude_ = -1, currentLongtitude_ = -1;
    double zoom_ = kZoom;
    std::shared_ptr<LocationHelper> locationHelper_;
    LocationHelper::UpdatesHold updates_;
    std::vector<services::AutocompletePrediction> items_;
    unsigned searchGeneration_ = 0, lookupGeneration_ = 0;
    bool showsPlace_ = false;
    bool movingFromCode_ = false;
    bool done_ = false;

    std::shared_ptr<services::MapView> mapView_;
    std::shared_ptr<ui::SearchBar> searchBar_;
    std::shared_ptr<MoodNavBarLeatherButton> doneButton_;
    std::shared_ptr<ui::View> tableContainer_, tableBackView_;
    std::shared_ptr<ui::TableView> tableView_;
    std::shared_ptr<ui::Button> userLocationButton_;
    std::shared_ptr<MoodExpandableButton> mapTypeButton_;
    std::shared_ptr<ui::ImageView> currentImageView_;
};
