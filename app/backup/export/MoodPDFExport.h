#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/backup/export/MoodExportPeriod.h"
#include "app/statistics/MoodTopTagRanking.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

class MoodRecord;
class MoodDescription;
class MoodLevelsPresentation;

namespace data {
class Context;
class PersistentStoreCoordinator;
}  // namespace data

namespace graphics {
class Canvas;
class PageDocument;
}  // namespace graphics

// The printable report of a period: a title page with the first and last dates, record pages listing every
// entry (date, level, thumbnail, note, a long note split over pages) and a summary page with the three chart
// images over the gradient and the top positive and negative tags.
//
// The build runs on the main queue in steps, one record per step, so that a Cancel, a notification or the
// screen's dismissal is heard between records; `start` runs them one turn of the main queue apart, `pdf` all
// at once. The records come through a fresh context of the builder's own on the coordinator, never the main
// context, and what it keeps of tags are copies.
class MoodPDFExport : public std::enable_shared_from_this<MoodPDFExport> {
public:
    // Page geometry, in points with the origin at the top left.
    static constexpr double kPageWidth = 612, kPageHeight = 792;
    static constexpr double kStartVerticalPosition = 103;
    static constexpr double kDescriptionX = 155;
    static constexpr double kDescriptionWidth = 307;
    static constexpr double kHeaderHeight = 35;
    static constexpr double kDateWidth = 200;
    static constexpr double kMaximumCommentHeight = 604;
    static constexpr double kThumbSide = 89;
    static constexpr double kGap = 30;
    static constexpr double kEndOfPageMark = 692;
    static constexpr double kContentBottom = 742;

    MoodPDFExport() = default;

    // Where a record goes, from the y it would start at, whether it is the report's first, its required
    // height (note and date line, or the thumbnail when taller) and its thumbnail's height: whole here (it
    // fits, strictly), split over pages, or whole as it is (it cannot split).
    enum class Placement { Whole, Split, Unsplittable };
    static Placement placementFor(double y, bool first, double required, double thumbHeight);

    // The builder's own context: a new main-queue context on the coordinator (the delegate's when none is
    // given), nothing without one.
    static std::shared_ptr<data::Context> moc(std::shared_ptr<data::PersistentStoreCoordinator> coordinator = nullptr);

    // The top tags of one sign for the report, at most 8: tags with an entry from the period's start on and
    // one up to its end (not necessarily the same), each summed over all its entries, read as copies (the
    // context is left unchanged); those without entries are dropped; more than 8 are cut by score, then
    // ranked. Nothing when the context or a date is missing, or the fetch fails.
    static std::optional<std::vector<MoodTopTagFigures>> tagArray(bool negative, data::Context* context,
                                                                  const std::optional<foundation::Date>& from,
                                                                  const std::optional<foundation::Date>& to);
    static std::vector<MoodTopTagFigures> filterTagsByAverage(const std::vector<MoodTopTagFigures>& tags,
                                                              bool negative);

    // The cancel flag, under the builder's lock: `cancel` sets it; `shouldCancel` answers it and clears it in
    // the same step, so one cancel stops one check.
    void cancel();
    bool shouldCancel();

    // Where the records come from (default: a fresh context on the delegate's coordinator).
    void setCoordinator(std::shared_ptr<data::PersistentStoreCoordinator> coordinator) {
        coordinator_ = std::move(coordinator);
    }
    // Told after each record is placed, with its index (tests cancel there).
    void setRecordObserver(std::function<void(std::size_t index)> observer) { recordObserver_ = std::move(observer); }

    // The whole build at once into a PDF: its bytes, or nothing when a date or the context is missing, the
    // fetch fails or the build is cancelled (error set but for a cancel).
    std::optional<std::vector<std::uint8_t>> pdf(const std::vector<MoodTopTagFigures>& positive,
                                                 const std::vector<MoodTopTagFigures>& negative,
                                                 const std::optional<foundation::Date>& from,
                                                 const std::optional<foundation::Date>& to,
                                                 foundation::Error* error = nullptr);
    // The same into any document (a recording one in tests); false when it produced nothing.
    bool draw(graphics::PageDocument& document, const std::vector<MoodTopTagFigures>& positive,
              const std::vector<MoodTopTagFigures>& negative, const std::optional<foundation::Date>& from,
              const std::optional<foundation::Date>& to, foundation::Error* error = nullptr);

    // The stepped build into a PDF, one step per turn of the main queue. `done` is called once on the main
    // queue with the bytes, or nothing (cancelled, or failed with the error); never after `abandon`.
    using Completion = std::function<void(std::optional<std::vector<std::uint8_t>> bytes, const foundation::Error& error)>;
    void start(std::vector<MoodTopTagFigures> positive, std::vector<MoodTopTagFigures> negative,
               std::optional<foundation::Date> from, std::optional<foundation::Date> to, Completion done);
    // Ends a started build at once: its later steps are dropped and its completion is never called.
    void abandon();
    bool isRunning() const { return build_ != nullptr; }

    struct Run;
    struct StartedBuild;

private:
    std::mutex mutex_;
    bool isCancel_ = false;
    std::shared_ptr<data::PersistentStoreCoordinator> coordinator_;
    std::function<void(std::size_t)> recordObserver_;
    std::shared_ptr<StartedBuild> build_;
    std::uint64_t runToken_ = 0;

    friend struct Run;
    void scheduleStep(std::uint64_t token);
};
