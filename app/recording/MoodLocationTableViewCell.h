#pragma once
#include <memory>
#include <string>

#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"

// A row of the place picker's results: a prediction's primary and secondary text.
class MoodLocationTableViewCell : public ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "kMoodLocationTableViewCellIdentifier";

    explicit MoodLocationTableViewCell(const graphics::Rect& frame = {});
    // The row of the interface file "MoodLocationTableViewCell"; a plain row of code when it fails.
    static std::shared_ptr<MoodLocationTableViewCell> loadFromInterface();

    const std::string& firstText() const { return firstText_; }
    void setFirstText(std::string text);
    const std::string& secondText() const { return secondText_; }
    void setSecondText(std::string text);
    const std::shared_ptr<ui::Label>& firstLabel() const { return firstLabel_; }
    const std::shared_ptr<ui::Label>& secondLabel() const { return secondLabel_; }

private:
    std::string firstText_, secondText_;
    std::shared_ptr<ui::Label> firstLabel_, secondLabel_;
};
