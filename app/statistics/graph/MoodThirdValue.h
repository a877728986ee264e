#pragma once
#include <cstdint>
#include <string>

// The statistics of one valued tag with one unit, built by the graph screen from the notes and scanned by the
// graph: name and unit in lower case (the unit empty for a value without one, until the graph fills in " ").
class MoodThirdValue {
public:
    const std::string& tagName() const { return tagName_; }
    void setTagName(std::string name) { tagName_ = std::move(name); }
    const std::string& unitValue() const { return unitValue_; }
    void setUnitValue(std::string unit) { unitValue_ = std::move(unit); }
    double minValue() const { return minValue_; }
    void setMinValue(double value) { minValue_ = value; }
    double maxValue() const { return maxValue_; }
    void setMaxValue(double value) { maxValue_ = value; }
    int64_t count() const { return count_; }
    void setCount(int64_t count) { count_ = count; }

private:
    std::string tagName_;
    std::string unitValue_;
    double minValue_ = 0;
    double maxValue_ = 0;
    int64_t count_ = 0;
};
