/*
 * Draws the entries of a period as pages: a title, the records one below the other, and a summary
 * with charts and top tags. A run holds the state of one build and advances by steps; `draw` loops
 * over them in one call, while `start` gives each step its own turn of the main queue. The
 * vertical position is carried from entry to entry, and the placement rule decides whether an
 * entry stays whole, is split or moves to a new page. Cancelling sets a flag that the next check
 * uses up, and a run token keeps queued blocks of an ended build from acting on a later one.
 */
#include "app/backup/export/MoodPDFExport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "app/statistics/MoodDrawChart.h"
#include "platform/data/Context.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queue.h"
#include "platform/graphics/AttributedString.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Gradient.h"
#include "platform/graphics/PdfDocument.h"
#include "platform/graphics/TextLayout.h"
#include "platform/ui/ImageView.h"

using graphics::Color;
using graphics::Rect;

namespace {

constexpr const char* kPDFErrorDomain = "MoodPDFExportDomain";

graphics::AttributedString styled(const std::string& text, const graphics::Font& font, const Color& color,
                                  graphics::TextAlignment alignment, graphics::LineBreakMode mode) {
    graphics::TextAttributes attributes;
    attributes.font = font;
    attributes.foregroundColor = color;
    attributes.paragraphStyle = graphics::ParagraphStyle{alignment, mode, 0};
    return graphics::AttributedString(text, attributes);
}

// Measuring, splitting and drawing a note all use this one style. A different font or wrapping in
// one of them would make the measured height disagree with the drawn text.
graphics::AttributedString noteText(const std::string& text) {
    return styled(text, graphics::Font::named("Helvetica Neue", 12), Color::black(), graphics::TextAlignment::Justified,
                  graphics::LineBreakMode::WordWrapping);
}

// The height at the fixed note width with no limit downwards, so it may exceed a page. Empty text
// counts as 0 without being measured, which leaves such an entry only its date line and thumbnail.
double noteHeight(const std::string& text) {
    if (text.empty()) return 0;
    return graphics::measureText(noteText(text), {MoodPDFExport::kDescriptionWidth, graphics::kUnboundedTextExtent})
        .height;
}

// A picture that cannot be loaded is left out and the page goes on without it.
void drawBundleImage(graphics::Canvas& canvas, const char* name, const Rect& rect) {
    const graphics::Image image = ui::imageNamed(name);
    if (!image.isNull()) canvas.drawImage(image, rect);
}

// The largest centred square of the picture shown in the box, cut by the clip and placed by the transform
// of the drawing: the stored pixels (a JPEG's own file in a PDF) are drawn as they are.
void drawThumb(graphics::Canvas& canvas, const graphics::Image& image, const Rect& box) {
    const graphics::Size shown = image.size();
    const double side = std::min(shown.width, shown.height);
    // Written as a negation so that a NaN side leaves here too; a side of 0 would be divided by
    // below.
    if (!(side > 0)) return;
    // The shorter side fills the box and the longer one overhangs equally at both ends. A 400 by
    // 300 picture in a box of 100 has the scale 1/3, is drawn 133.3 by 100 and starts 16.7 left of
    // the box.
    const double scale = box.width() / side;
    // The clip lasts until the saver goes out of scope; without it the texts drawn after the
    // thumbnail would be cut to the box as well.
    graphics::CanvasStateSaver saver(canvas);
    canvas.clip(graphics::Path::roundedRect(box, 4));
    canvas.drawImage(image, Rect(box.minX() - (shown.width - side) / 2 * scale,
                                 box.minY() - (shown.height - side) / 2 * scale, shown.width * scale,
                                 shown.height * scale));
}

std::string oneDecimal(double value) {
    // "%2.1f" whatever the process's locale: the figure is ours, not the user's.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%2.1f", value);
    std::string text = buffer;
    // The C library takes the decimal sign from the locale: 3.46 may arrive as "3,5" and leaves as
    // "3.5".
    std::replace(text.begin(), text.end(), ',', '.');
    return text;
}

}  // namespace

// One build: the fetched records, where the drawing stands, and what it keeps between steps.
struct MoodPDFExport::Run {
    // Records is the one phase that lasts several steps, one per entry. A period without entries
    // goes from Begin straight to Summary.
    enum class Phase { Begin, Records, Summary, Done };

    // References, so the exporter and the document must outlive the run: `draw` has both for the
    // length of its call, and a started build keeps the document beside the run.
    MoodPDFExport& owner;
    graphics::PageDocument& document;
    std::vector<MoodTopTagFigures> positive, negative;
    std::optional<MoodExportPeriod> period;
    std::shared_ptr<data::Context> context;
    std::vector<std::shared_ptr<MoodRecord>> records;
    std::vector<MoodChartSample> samples;
    std::shared_ptr<MoodLevelsPresentation> levels;
    foundation::DateFormatter recordFormatter, periodFormatter;
    std::map<int64_t, double> captionSizes;  // the fitted caption size of each level, once per build
    Phase phase = Phase::Begin;
    std::size_t index = 0;
    // The top of the next entry on the current page, growing downwards; placing an entry moves it
    // to that entry's end.
    double y = kStartVerticalPosition;
    // Set by each drawn entry and cleared by each new record page. It keeps an entry that cannot
    // split from leaving an empty page behind, and a split one from drawing a separator with
    // nothing above it.
    bool pageHasContent = false;
    bool cancelled = false;
    bool failed = false;
    foundation::Error error;
    // The current record page, borrowed from the document. Null until the first record page is
    // opened; the title and summary pages draw through references of their own.
    graphics::Canvas* canvas = nullptr;

    foundation::NotificationObserver merges;

    Run(MoodPDFExport& o, graphics::PageDocument& d) : owner(o), document(d) {}

    // Saves of other contexts come in between steps, so an entry deleted meanwhile is dropped, not drawn.
    void followSaves() {
        // Held weakly, so that neither the observer nor a merge waiting in the queue keeps the
        // context alive after the run.
        std::weak_ptr<data::Context> weak = context;
        const std::thread::id builder = std::this_thread::get_id();
        merges = foundation::NotificationCenter::defaultCenter()->addObserver(
            data::kContextDidSaveNotification, [weak, builder](const foundation::Notification& notification) {
                auto own = weak.lock();
                // The run's own context can post this notification too, and has nothing to merge
                // from itself.
                if (!own || notification.object == own.get()) return;
                const data::SaveInfo info = data::Context::saveInfoFromNotification(notification);
                // A save on the building thread is merged at once, so the very next step sees it.
                // From another thread the merge has to be passed on, because the context may not
                // be touched there.
                if (std::this_thread::get_id() == builder) {
                    own->mergeChangesFromContextDidSave(info);
                    return;
                }
                // The context is the main queue's.
                foundation::Queue::main()->async([weak, info] {
                    if (auto context = weak.lock()) context->mergeChangesFromContextDidSave(info);
                });
            });
    }

    // Canvas, position and content flag change together here. A caller that has worked out the
    // room on the old page must work it out again after this call.
    void newRecordPage() {
        canvas = &document.beginPage({kPageWidth, kPageHeight});
        drawBundleImage(*canvas, "titleRecords7", Rect(0, 0, 612, 83));
        drawBundleImage(*canvas, "icon7", Rect(50, 24, 37, 37));
        y = kStartVerticalPosition;
        pageHasContent = false;
    }

    // Placed 14 below the current position, which must still be the end of the previous entry;
    // callers therefore draw the line first and add the gap afterwards.
    void drawSeparator() {
        canvas->setFillColor(Color(2.0 / 3, 2.0 / 3, 2.0 / 3, 1));
        canvas->fillRect(Rect(50, y + 14, 512, 0.25));
    }

    // Shrinks the font from 14 in steps of 0.1 until the caption fits the 107 wide box. If the
    // width follows the size, a caption 120 wide at 14 ends near 12.4, about 106 wide. The result
    // is kept by level alone, so a level must have the same caption throughout a build.
    double captionSize(int64_t level, const std::string& caption) {
        auto found = captionSizes.find(level);
        if (found != captionSizes.end()) return found->second;
        float size = 14;
        while (size > 1.0f) {
            const double width = graphics::measureText(styled(caption, graphics::Font::named("HelveticaNeue-Bold", size),
                                                              Color::black(), graphics::TextAlignment::Center,
                                                              graphics::LineBreakMode::Clipping))
                                     .width;
            if (width <= 107) break;
            size -= 0.1f;
        }
        // The last subtraction can end just under 1. A caption too wide even at that size is drawn
        // at 1 and truncated.
        size = std::max(size, 1.0f);
        captionSizes[level] = size;
        return size;
    }

    // What a single call of drawRecord puts on a page, a whole note or a portion of one. `display`
    // sizes the note's rectangle, while `required` is how far the position moves on afterwards.
    struct Piece {
        std::string text;
        double display = 0;   // the note rectangle's height
        double required = 0;  // max(text + date line, thumbnail)
        bool centerThumb = false;
    };

    // One record, or one portion of it, at y.
    void drawRecord(MoodRecord& record, const graphics::Image& thumb, const Piece& piece, bool centerLevel) {
        const double thumbHeight = thumb.isNull() ? 0 : kThumbSide;
        const auto date = record.date();
        drawText(*canvas,
                 styled(date ? recordFormatter.stringFromDate(*date) : "",
                        graphics::Font::named("HelveticaNeue-UltraLightItalic", 14), Color::black(),
                        graphics::TextAlignment::Left, graphics::LineBreakMode::TruncatingTail),
                 Rect(kDescriptionX, y, kDateWidth, kHeaderHeight));
        if (!thumb.isNull()) {
            // Centred on the note's rectangle, which begins under the date line, or else 3 below
            // the entry's top.
            const double top = piece.centerThumb ? (y + kHeaderHeight) + (piece.display - kThumbSide) / 2 : y + 3;
            drawThumb(*canvas, thumb, Rect(50, top, kThumbSide, kThumbSide));
        }
        const int64_t level = record.moodLevel();
        // A level without a presentation still shows its number, in black and without a caption.
        const auto presentation = levels ? levels->presentationForMoodLevel(level) : nullptr;
        const Color color = presentation ? presentation->baseColor() : Color::black();
        const std::string caption = presentation ? presentation->text().value_or("") : "";
        // These positions remain only for an entry with neither note nor thumbnail, where there is
        // no block to centre on.
        Rect numberRect(465, y - 10, 107, 35), captionRect(465, y + 25, 107, 35);
        if (centerLevel) {
            // Number and caption form a block 70 high, centred on the taller of note and
            // thumbnail. For a note 200 high that is taller than its thumbnail, the block starts
            // 65 below the note's top, with the caption 35 further down. When the thumbnail is at
            // least as tall, the entry's whole height is used, from 5 below its top.
            const Rect centring = thumbHeight < piece.display ? Rect(kDescriptionX, y + kHeaderHeight, kDescriptionWidth, piece.display)
                                                             : Rect(kDescriptionX, y + 5, kDescriptionWidth, piece.required);
            const double c = centring.minY() + (centring.height() - 70) / 2;
            numberRect = Rect(465, c, 107, 70);
            captionRect = Rect(465, c + 35, 107, 70);
        }
        drawText(*canvas,
                 styled(std::to_string(level), graphics::Font::named("HelveticaNeue-Bold", 32), color,
                        graphics::TextAlignment::Center, graphics::LineBreakMode::TruncatingTail),
                 numberRect);
        if (!caption.empty())
            drawText(*canvas,
                     styled(caption, graphics::Font::named("HelveticaNeue-Bold", captionSize(level, caption)), color,
                            graphics::TextAlignment::Center, graphics::LineBreakMode::TruncatingTail),
                     captionRect);
        if (!piece.text.empty())
            drawText(*canvas, noteText(piece.text), Rect(kDescriptionX, y + kHeaderHeight, kDescriptionWidth, piece.display));
        pageHasContent = true;
    }

    // `display` is capped at the note height of one page, but `required` keeps the full height.
    // This is what lets placementFor see that a long note does not fit; a cap on both would hide
    // the overflow.
    Piece measure(const std::string& text, double thumbHeight, bool hasThumb) {
        Piece piece;
        piece.text = text;
        const double height = noteHeight(text);
        piece.display = std::min(height, kMaximumCommentHeight);
        piece.required = std::max(height + kHeaderHeight, thumbHeight);
        piece.centerThumb = hasThumb && !text.empty() && thumbHeight <= piece.display;
        return piece;
    }

    // How much of the note's start a frame of the room holds, in UTF-16 units; 0 when not one line.
    static std::size_t fitting(const std::string& text, double room) {
        // Near the bottom of a page the room left under the date line can be zero or negative, and
        // no layout is attempted for it.
        if (room <= 0) return 0;
        return graphics::TextLayout(noteText(text), {kDescriptionWidth, room}).fittingLength();
    }

    // A note over pages: each portion with the date, thumbnail and level block again.
    void drawInPortions(MoodRecord& record, const graphics::Image& thumb, const std::string& note, double room,
                        bool centerLevel, bool centerThumb, bool last) {
        const double thumbHeight = thumb.isNull() ? 0 : kThumbSide;
        // Each pass takes the longest start of `rest` that fits. Only the first pass uses the
        // caller's room and position; every later one begins on a page of its own.
        std::string rest = note;
        while (true) {
            std::string portion = rest;
            bool whole = true;
            if (!rest.empty()) {
                const std::size_t units = fitting(rest, room);
                // The rest is drawn as whole when all of it fits, and also when nothing fits.
                // Without the second case an empty portion would leave `rest` unchanged and the
                // loop would never end.
                if (units > 0 && units < foundation::utf16Length(rest)) {
                    portion = foundation::substringUTF16(rest, {0, units});
                    whole = false;
                }
            }
            std::string next;
            if (!whole) {
                // `portion` must still be the exact prefix here, since its size in bytes, not in
                // UTF-16 units, is where the remainder begins. With "Good day\nWalk" and 9 units
                // fitting, the next page gets "Walk", and only then is the line feed cut from
                // "Good day".
                next = rest.substr(portion.size());
                // The page break is the line break: a line feed that ends the portion would measure as one
                // more, empty line.
                while (!portion.empty() && (portion.back() == '\n' || portion.back() == '\r')) portion.pop_back();
            }
            Piece piece = measure(portion, thumbHeight, !thumb.isNull());
            // Replaces the choice made by measure: centring can be lost from one portion to the
            // next but not regained. Once a portion is shorter than the thumbnail, the thumbnail
            // stays at the top on the pages that follow.
            piece.centerThumb = centerThumb && piece.display >= thumbHeight;
            centerThumb = piece.centerThumb;
            drawRecord(record, thumb, piece, centerLevel);
            if (whole) {
                y += piece.required;
                // Opens the page for the next entry once the position has passed the mark. After
                // the last entry it would remain empty, so none is opened.
                if (y >= kEndOfPageMark && !last) newRecordPage();
                return;
            }
            rest = std::move(next);
            newRecordPage();
            // The old room belonged to the page just left. On a fresh page a portion may use the
            // full height, the same limit that measure sets for the note's rectangle.
            room = kMaximumCommentHeight;
        }
    }

    // Puts one entry at the current position, over as many pages as it needs, and leaves the
    // position at its end. `first` refers to the whole period and not to the page, and `last` only
    // prevents a trailing empty page.
    void placeRecord(MoodRecord& record, bool first, bool last) {
        auto description = record.moodDescription();
        const std::string note = description ? description->comment().value_or("") : "";
        // One thumbnail at a time; one that is missing or does not decode counts as none.
        const graphics::Image thumb = description ? description->thumb() : graphics::Image();
        const double thumbHeight = thumb.isNull() ? 0 : kThumbSide;
        const Piece whole = measure(note, thumbHeight, !thumb.isNull());
        const bool centerLevel = !thumb.isNull() || !note.empty();

        // The same sums as in placementFor, and the two must stay alike: the placement is chosen
        // there, but `available` decides below whether a split may begin on this page.
        const double free = kContentBottom - y;
        const double available = first ? free : free - kGap;
        const Placement placement = placementFor(y, first, whole.required, thumbHeight);
        if (placement == Placement::Whole) {
            if (!first) {
                drawSeparator();
                y += kGap;
            }
            drawRecord(record, thumb, whole, centerLevel);
            y += whole.required;
        } else if (placement == Placement::Split) {
            // A split starts on this page only if the space left reaches the thumbnail's side, or
            // 50 without one, and at least one line of the note fits. Otherwise the whole entry
            // begins on a new page, with neither separator nor gap.
            const double threshold = thumb.isNull() ? 50 : kThumbSide;
            // The room under the date line, on this page after the gap, else on a new page.
            double room = first ? free - kHeaderHeight : free - kGap - kHeaderHeight;
            const bool here = available >= threshold && fitting(note, room) > 0;
            if (!here) {
                newRecordPage();
                room = kMaximumCommentHeight;
            } else if (!first && pageHasContent) {
                drawSeparator();
                y += kGap;
            }
            drawInPortions(record, thumb, note, room, centerLevel, whole.centerThumb, last);
        } else {
            // It cannot split: on a page of its own unless it is the first thing on this one.
            if (pageHasContent) newRecordPage();
            drawRecord(record, thumb, whole, centerLevel);
            // The position may now be at or beyond the bottom. That needs no check here: the next
            // entry then finds no room and moves to a new page by itself.
            y += whole.required;
        }
        // The note and the thumbnail need not stay in memory over a long period.
        if (description) context->refreshObject(description, false);
    }

    // The dates shown are those of the first and last fetched entry, not the period asked for, and
    // rely on the fetch being sorted by ascending date. Without entries only the pictures are
    // drawn.
    void drawTitlePage() {
        graphics::Canvas& page = document.beginPage({kPageWidth, kPageHeight});
        drawBundleImage(page, "title7", Rect(0, 315, 612, 113));
        drawBundleImage(page, "icon7", Rect(100, 339, 65, 65));
        if (records.empty()) return;
        const auto font = graphics::Font::named("HelveticaNeue-LightItalic", 24);
        auto dateText = [&](const std::shared_ptr<MoodRecord>& record) {
            const auto date = record->date();
            return date ? periodFormatter.stringFromDate(*date) : std::string();
        };
        // The three boxes meet at 288 and 324, the left one aligned right and the right one
        // aligned left. The dash thus stays centred at 306, half of the 612 wide title picture,
        // whatever the length of the dates.
        drawText(page, styled(dateText(records.front()), font, Color::black(), graphics::TextAlignment::Right,
                              graphics::LineBreakMode::TruncatingTail),
                 Rect(38, 500, 250, 40));
        drawText(page, styled("\u2014", font, Color::black(), graphics::TextAlignment::Center,
                              graphics::LineBreakMode::TruncatingTail),
                 Rect(288, 500, 36, 40));
        drawText(page, styled(dateText(records.back()), font, Color::black(), graphics::TextAlignment::Left,
                              graphics::LineBreakMode::TruncatingTail),
                 Rect(324, 500, 250, 40));
    }

    // False when cancelled.
    bool drawSummaryPage() {
        graphics::Canvas& page = document.beginPage({kPageWidth, kPageHeight});
        // A true answer uses up the request, so it has to end the build right here; a second check
        // would get false and the build would carry on.
        if (owner.shouldCancel()) return false;
        auto delegate = MoodAppDelegate::sharedDelegate();
        const graphics::Gradient gradient(std::vector<Color>{
            delegate ? delegate->fromColor() : MoodAppDelegate::defaultFromColor(),
            delegate ? delegate->middleColor() : MoodAppDelegate::defaultMiddleColor(),
            delegate ? delegate->toColor() : MoodAppDelegate::defaultToColor()});
        // The charts are made about 1.7 times as large each way as the 176 by 136 tiles and are
        // scaled down when drawn.
        const graphics::Size chartSize{300, 230};
        const graphics::Image trend = MoodDrawChart::drawAlltimeChartImage(samples, chartSize);
        const graphics::Image weekly = MoodDrawChart::drawWeeklyChartImage(samples, chartSize, true);
        const graphics::Image daily = MoodDrawChart::drawDailyChartImage(samples, chartSize, true);
        drawBundleImage(page, "titleSummary7", Rect(0, 0, 612, 83));
        drawBundleImage(page, "icon7", Rect(50, 24, 37, 37));

        const auto headingFont = graphics::Font::named("HelveticaNeue-Bold", 16);
        const auto smallFont = graphics::Font::named("Helvetica Neue", 8);
        auto heading = [&](const char* key, const Rect& rect) {
            drawText(page, styled(foundation::localizedString(key), headingFont, Color::black(),
                                  graphics::TextAlignment::Left, graphics::LineBreakMode::TruncatingTail),
                     rect);
        };
        auto explanation = [&](const char* key, const Rect& rect) {
            std::string text = foundation::localizedString(key);
            // Line breaks in a translated text become spaces, so that only the width of the box
            // decides where it wraps.
            std::replace(text.begin(), text.end(), '\n', ' ');
            drawText(page, styled(text, smallFont, Color::black(), graphics::TextAlignment::Left,
                                  graphics::LineBreakMode::WordWrapping),
                     rect);
        };
        // The chart goes over the gradient, and the rounded clip cuts both. If a chart is null the
        // gradient alone fills the tile.
        auto tile = [&](const graphics::Image& chart, const Rect& rect) {
            graphics::CanvasStateSaver saver(page);
            page.clip(graphics::Path::roundedRect(rect, 3));
            // The gradient always, whatever the user's switch says.
            page.drawLinearGradient(gradient, {rect.midX(), rect.minY()}, {rect.midX(), rect.maxY()});
            if (!chart.isNull()) page.drawImage(chart, rect);
        };
        heading("Mood Trend", Rect(310, 125, 200, 30));
        tile(trend, Rect(100, 100, 176, 136));
        explanation("This chart shows how your mood changes on average. Rather than pointing out occasional ups and "
                    "downs, this chart will indicate, for example, that you started feeling generally better several "
                    "days ago compared to how you were last month.",
                    Rect(310, 160, 200, 300));
        heading("Weekly Cycle", Rect(310, 270, 200, 30));
        tile(weekly, Rect(100, 248, 176, 136));
        explanation("This chart shows how you tend to feel each day of your usual week. Should the lightened area "
                    "around the chart be narrow \u2014 you tend to feel that particular way this day, should it be "
                    "wide \u2014 there's no association of your mood and this day of the week.",
                    Rect(310, 305, 200, 300));
        heading("Daily Cycle", Rect(310, 420, 200, 30));
        tile(daily, Rect(100, 395, 176, 136));
        explanation("This chart shows how you tend to feel during your usual day. Should the lightened area around "
                    "the chart be narrow \u2014 you tend to feel that particular way at this time of the day, should "
                    "it be wide \u2014 there's no association of your mood and this time of the day.",
                    Rect(310, 455, 200, 300));
        heading("Top negative", Rect(330, 570, 200, 30));
        heading("Top positive", Rect(100, 570, 200, 30));

        page.setFillColor(Color::white());
        if (owner.shouldCancel()) return false;
        const auto nameFont = graphics::Font::named("HelveticaNeue-Bold", 11);
        const auto valueFont = graphics::Font::named("Helvetica Neue", 11);
        // Bars 27 high at a distance of 28, at most five: the fifth runs from 712 to 739. Longer
        // lists are accepted, as tagArray returns up to eight, and their remainder is not drawn.
        auto rows = [&](const std::vector<MoodTopTagFigures>& tags, double x) {
            double rowY = 600;
            for (std::size_t i = 0; i < tags.size() && i < 5; ++i, rowY += 28) {
                const MoodTopTagFigures& tag = tags[i];
                page.setFillColor(levels ? levels->interpolatedColorForMoodLevel(tag.averageMoodLevel()) : Color::lightGray());
                page.fillRect(Rect(x, rowY, 170, 27));
                const Rect textRect(x + 5, rowY + 6, 155, 27);
                // Name and figure share one rectangle, the name aligned left and the figure right.
                drawText(page, styled("#" + MoodTag::displayName(tag.tagName), nameFont, Color::white(),
                                      graphics::TextAlignment::Left, graphics::LineBreakMode::TruncatingTail),
                         textRect);
                drawText(page, styled(oneDecimal(tag.averageMoodLevel()), valueFont, Color::white(),
                                      graphics::TextAlignment::Right, graphics::LineBreakMode::TruncatingTail),
                         textRect);
            }
        };
        rows(positive, 100);
        rows(negative, 330);
        if (owner.shouldCancel()) return false;
        page.fillRect(Rect(100, 550, 412, 0.25));

        // Both labels lie on the lower edge of the trend tile, which covers 100 to 276 across and
        // 100 to 236 down, and so must be drawn after it.
        if (!records.empty() && records.front()->date()) {
            const Color labelColor(188 / 255.0, 191 / 255.0, 150 / 255.0, 1);
            drawText(page, styled(periodFormatter.stringFromDate(*records.front()->date()), smallFont, labelColor,
                                  graphics::TextAlignment::Left, graphics::LineBreakMode::TruncatingTail),
                     Rect(110, 225, 88, 15));
            // The trend's right end is the last entry: "Today" only when that entry is today's.
            const auto lastDate = records.back()->date();
            const foundation::Calendar calendar = foundation::Calendar::current();
            // Compared by the start of the day and not by elapsed hours: at 00:05 an entry from
            // 23:55 is ten minutes old and yet not today's.
            const bool today =
                lastDate && calendar.startOfDay(*lastDate) == calendar.startOfDay(foundation::Date::now());
            const std::string end = today || !lastDate ? foundation::localizedString("Today")
                                                       : periodFormatter.stringFromDate(*lastDate);
            drawText(page, styled(end, smallFont, labelColor, graphics::TextAlignment::Right,
                                  graphics::LineBreakMode::TruncatingTail),
                     Rect(188, 225, 78, 15));
        }
        return true;
    }

    // One step of the build; true when it has ended (drawn, cancelled or failed).
    bool step() {
        // The caller repeats the step until it returns true. In a started build the main queue is
        // free between two calls, which is when a cancel or a merge can come in.
        switch (phase) {
        case Phase::Begin: {
            // A missing date and a missing store are both reported here and not when the run is
            // set up, so `draw` and `start` share one way of failing.
            if (!period || !context) {
                failed = true;
                error = foundation::Error(kPDFErrorDomain, 1, "The period or the diary is missing.");
                return true;
            }
            data::FetchRequest request(kMoodRecordEntityName);
            request.predicate = period->predicate();
            request.sortDescriptors = {{"date", true}};
            // The notes in one read, not one fault per entry; each is let go again once drawn.
            request.relationshipKeyPathsForPrefetching = {"moodDescription"};
            foundation::Error fetchError;
            auto objects = context->executeFetchRequest(request, &fetchError);
            // Failure is told by the error's domain and not by an empty result, because a period
            // without entries is valid.
            if (!fetchError.domain.empty()) {
                failed = true;
                error = fetchError;
                return true;
            }
            records = moodObjectsOfClass<MoodRecord>(objects);
            samples = MoodChartSamples(records);
            followSaves();
            // An assignment on purpose: it marks the run as cancelled and returns true, which ends
            // it.
            if (owner.shouldCancel()) return cancelled = true;
            levels = MoodLevelsPresentation::defaultMoodLevels();
            recordFormatter.setDateStyle(foundation::DateFormatterStyle::Long);
            recordFormatter.setTimeStyle(foundation::DateFormatterStyle::Short);
            periodFormatter.setDateStyle(foundation::DateFormatterStyle::Long);
            periodFormatter.setTimeStyle(foundation::DateFormatterStyle::None);
            if (owner.shouldCancel()) return cancelled = true;
            drawTitlePage();
            // Opened for an empty period too, which gets a record page with its heading and no
            // entries before the summary.
            newRecordPage();
            // With no entries the Records phase must be skipped, since it reads `records[index]`
            // before any check of the length.
            phase = records.empty() ? Phase::Summary : Phase::Records;
            return false;
        }
        case Phase::Records: {
            if (owner.shouldCancel()) return cancelled = true;
            const auto record = records[index];
            // An entry deleted meanwhile (a merge) is left out.
            if (!record->isDeleted() && record->managedObjectContext()) {
                placeRecord(*record, index == 0, index + 1 == records.size());
            }
            // Called for left-out entries as well, so the reported index runs from 0 to the last
            // without holes.
            if (owner.recordObserver_) owner.recordObserver_(index);
            if (++index == records.size()) phase = Phase::Summary;
            return false;
        }
        case Phase::Summary:
            if (!drawSummaryPage()) return cancelled = true;
            phase = Phase::Done;
            return true;
        case Phase::Done:
            return true;
        }
        return true;
    }
};

// An entry fits only with room to spare: with 120 available, 119 is Whole, while 120 without a
// thumbnail is Split. Splitting helps only where the text makes the entry tall, so `required` must
// exceed both the thumbnail and 50. An entry of 40 with 30 available is therefore Unsplittable and
// moves as one.
MoodPDFExport::Placement MoodPDFExport::placementFor(double y, bool first, double required, double thumbHeight) {
    const double free = kContentBottom - y;
    const double available = first ? free : free - kGap;
    if (required < available) return Placement::Whole;
    if (required > thumbHeight && required > 50) return Placement::Split;
    return Placement::Unsplittable;
}

// Gives each build a context of its own, so that letting go of drawn notes and merging saves leave
// the main context alone. The delegate's coordinator stands in for a missing one; null without
// either, which the first step reports as an error.
std::shared_ptr<data::Context> MoodPDFExport::moc(std::shared_ptr<data::PersistentStoreCoordinator> coordinator) {
    if (!coordinator) {
        auto delegate = MoodAppDelegate::sharedDelegate();
        coordinator = delegate ? delegate->persistentStoreCoordinator() : nullptr;
    }
    if (!coordinator) return nullptr;
    // On the coordinator itself: a child of the main context would fetch on its parent's queue.
    auto context = data::Context::make(data::Context::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(std::move(coordinator));
    return context;
}

// A tag without uses is dropped for both signs. Any other tag is kept for exactly one of them, in
// the order given.
std::vector<MoodTopTagFigures> MoodPDFExport::filterTagsByAverage(const std::vector<MoodTopTagFigures>& tags,
                                                                  bool negative) {
    std::vector<MoodTopTagFigures> kept;
    for (const auto& tag : tags)
        if (tag.frequency > 0 && MoodTopTagIsNegative(tag) == negative) kept.push_back(tag);
    return kept;
}

// Nothing means a missing context, a missing date or a failed fetch; an empty list means that no
// tag qualified.
std::optional<std::vector<MoodTopTagFigures>> MoodPDFExport::tagArray(bool negative, data::Context* context,
                                                                      const std::optional<foundation::Date>& from,
                                                                      const std::optional<foundation::Date>& to) {
    const auto period = MoodExportPeriod::make(from, to);
    if (!context || !period) return std::nullopt;
    data::FetchRequest request(kMoodTagEntityName);
    request.predicate = data::Predicate::parse(
        "frequency > 0 AND (ANY moodRecords.date >= %@) AND (ANY moodRecords.date < %@)",
        {foundation::Value(period->start), foundation::Value(period->end)});
    request.relationshipKeyPathsForPrefetching = {"moodRecords"};
    foundation::Error error;
    const auto tags = moodObjectsOfClass<MoodTag>(context->executeFetchRequest(request, &error));
    if (!error.domain.empty()) return std::nullopt;
    // Summed from the records as copies: nothing is written into the context.
    std::vector<MoodTopTagFigures> figures;
    for (const auto& tag : tags) {
        MoodTopTagFigures f{tag->tagName().value_or(""), 0, 0};
        for (const auto& record : tag->moodRecords()) {
            f.levelSum += record->moodLevel();
            ++f.frequency;
        }
        figures.push_back(std::move(f));
    }
    figures = filterTagsByAverage(figures, negative);
    // Two different orders are at work: the score chooses which eight tags stay, and the sort
    // after it sets the order in which they are returned. With eight or fewer there is nothing to
    // choose.
    if (figures.size() > 8) {
        std::stable_sort(figures.begin(), figures.end(), [&](const MoodTopTagFigures& a, const MoodTopTagFigures& b) {
            const int64_t sa = MoodTopTagScore(a), sb = MoodTopTagScore(b);
            // Of the scores 9 and 4 the positive list puts 9 first and the negative one 4. Equal
            // scores go by name, so the cut at eight does not depend on the order of the fetch.
            if (sa != sb) return negative ? sa < sb : sa > sb;
            return a.tagName < b.tagName;
        });
        figures.resize(8);
    }
    std::sort(figures.begin(), figures.end(), [&](const MoodTopTagFigures& a, const MoodTopTagFigures& b) {
        return MoodTopTagRanksBefore(a, b, negative);
    });
    return figures;
}

// Only sets the flag, under the lock, so another thread may call it. The build ends at its next
// check, and the flag stays set until some check takes it.
void MoodPDFExport::cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    isCancel_ = true;
}

// Reads and clears under one lock, so that one request ends one build and does not carry over to
// the next.
bool MoodPDFExport::shouldCancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool was = isCancel_;
    isCancel_ = false;
    return was;
}

// Runs the whole build before returning and leaves the document unfinished, which is the caller's
// part. `error` is written only on failure: false with an untouched error means cancelled.
bool MoodPDFExport::draw(graphics::PageDocument& document, const std::vector<MoodTopTagFigures>& positive,
                         const std::vector<MoodTopTagFigures>& negative, const std::optional<foundation::Date>& from,
                         const std::optional<foundation::Date>& to, foundation::Error* error) {
    Run run(*this, document);
    run.positive = positive;
    run.negative = negative;
    run.period = MoodExportPeriod::make(from, to);
    run.context = moc(coordinator_);
    while (!run.step()) {
    }
    if (run.failed && error) *error = run.error;
    return !run.failed && !run.cancelled;
}

std::optional<std::vector<std::uint8_t>> MoodPDFExport::pdf(const std::vector<MoodTopTagFigures>& positive,
                                                            const std::vector<MoodTopTagFigures>& negative,
                                                            const std::optional<foundation::Date>& from,
                                                            const std::optional<foundation::Date>& to,
                                                            foundation::Error* error) {
    graphics::PdfDocument document;
    if (!draw(document, positive, negative, from, to, error)) return std::nullopt;
    std::vector<std::uint8_t> bytes = document.finish(error);
    // Finishing reports failure through empty bytes, which become nothing here, so a caller never
    // receives an empty document.
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

// A started build: its own PDF document and run, and the completion.
struct MoodPDFExport::StartedBuild {
    // Declared before the run that refers to it: members are destroyed in reverse order, so the
    // run goes first.
    graphics::PdfDocument document;
    std::unique_ptr<Run> run;
    Completion done;
};

// Returns before anything is drawn. The exporter must be owned by a shared pointer, since the
// queued steps reach it through weak_from_this and do nothing otherwise. A build still under way
// is dropped without its completion being called.
void MoodPDFExport::start(std::vector<MoodTopTagFigures> positive, std::vector<MoodTopTagFigures> negative,
                          std::optional<foundation::Date> from, std::optional<foundation::Date> to, Completion done) {
    abandon();
    auto build = std::make_shared<StartedBuild>();
    // The run keeps a reference to the document inside the build. The build is therefore put on
    // the heap first, and from then on only the pointer to it is moved.
    build->run = std::make_unique<Run>(*this, build->document);
    build->run->positive = std::move(positive);
    build->run->negative = std::move(negative);
    build->run->period = MoodExportPeriod::make(from, to);
    build->run->context = moc(coordinator_);
    build->done = std::move(done);
    build_ = std::move(build);
    scheduleStep(++runToken_);
}

// Raising the token makes blocks already queued return without effect. The completion is not
// called, so a caller waiting for it has to be told in another way.
void MoodPDFExport::abandon() {
    ++runToken_;
    build_.reset();
}

void MoodPDFExport::scheduleStep(std::uint64_t token) {
    std::weak_ptr<MoodPDFExport> weak = weak_from_this();
    foundation::Queue::main()->async([weak, token] {
        auto self = weak.lock();
        if (!self || token != self->runToken_ || !self->build_) return;  // a late step of an ended run
        // Held for the whole turn: if the record observer abandons or restarts the build during
        // the step, the run and its document survive until the step returns.
        auto build = self->build_;
        if (!build->run->step()) {
            // Queued anew instead of looped, so other work of the main queue gets its turn. If the
            // build was replaced during the step, the old token stops the new block.
            self->scheduleStep(token);
            return;
        }
        // The document is finished and handed over in turns of their own: each may hold the main queue a
        // while, and what the window took in meanwhile (a Cancel) is heard between them.
        foundation::Queue::main()->async([weak, token] {
            auto finishing = weak.lock();
            if (!finishing || token != finishing->runToken_ || !finishing->build_) return;
            auto started = finishing->build_;
            const Run& run = *started->run;
            // Shared boxes carry the result into the last block without copying the bytes, which
            // can still be moved out there although the captured pointers are constant.
            auto bytes = std::make_shared<std::optional<std::vector<std::uint8_t>>>();
            auto error = std::make_shared<foundation::Error>(run.error);
            // A failed or cancelled run skips finishing but still reaches the completion, without
            // bytes. Its error is filled in only when it failed.
            if (!run.failed && !run.cancelled) {
                std::vector<std::uint8_t> data = started->document.finish(error.get());
                if (!data.empty()) *bytes = std::move(data);
            }
            foundation::Queue::main()->async([weak, token, bytes, error] {
                auto ending = weak.lock();
                if (!ending || token != ending->runToken_ || !ending->build_) return;
                // Taken out before abandon destroys the build that holds it. It is called last,
                // when no build is left, so the completion may itself start the next one.
                Completion done = std::move(ending->build_->done);
                ending->abandon();
                if (done) done(std::move(*bytes), *error);
            });
        });
    });
}
