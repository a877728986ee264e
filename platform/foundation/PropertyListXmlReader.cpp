/*
 * Parses an XML property list into a Value tree by moving one cursor forward through a borrowed
 * view of the text. The public function refuses NUL bytes and then hands over to a single-use
 * reader object. That reader steps over markup between elements, takes the next tag and either
 * opens or closes a container on an explicit stack or turns a leaf's text into a value. Tag names
 * are views into the input, so the text must stay alive for the length of the call. The first
 * failure fills the error and ends the read with nullopt.
 */
#include "platform/foundation/PropertyListXmlReader.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/foundation/ErrorReporting.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Utf8.h"

namespace foundation {
namespace {

// One pass over the text with an explicit stack of open containers, so the time grows with the size of the
// file and the depth is bounded without recursion. (The library's parser slows down with the square of a
// dictionary's size: a million settings took a minute.)
class XmlReader {
public:
    explicit XmlReader(std::string_view text) : text_(text) {}

    // The plist wrapper is optional. When it is there, a second tag is read, so that readValue is
    // handed the first tag of the value itself in both cases.
    std::optional<Value> read(Error* error) {
        error_ = error;
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
        if (!skipMisc()) return std::nullopt;
        Tag tag;
        if (!nextTag(tag)) return std::nullopt;
        bool wrapped = !tag.closing && tag.name == "plist";
        if (wrapped) {
            if (tag.empty) return failed("The property list is empty");
            if (!skipMisc() || !nextTag(tag)) return std::nullopt;
        }
        std::optional<Value> root = readValue(tag);
        if (!root) return std::nullopt;
        if (!skipMisc()) return std::nullopt;
        if (wrapped) {
            if (!nextTag(tag) || !tag.closing || tag.name != "plist")
                return failed("The property list does not end with </plist>");
            if (!skipMisc()) return std::nullopt;
        }
        if (at_ != text_.size()) return failed("Text follows the end of the property list");
        return root;
    }

private:
    struct Tag {
        std::string_view name;
        bool closing = false;
        bool empty = false;  // <name/>
    };
    // An open container waiting for its closing tag. key is set only between a dictionary's key
    // element and the value that follows; in an array it stays empty.
    struct Frame {
        Value container;
        std::optional<std::string> key;
    };

    std::nullopt_t failed(std::string text) {
        readFailure(error_, std::move(text));
        return std::nullopt;
    }
    bool fail(std::string text) {
        readFailure(error_, std::move(text));
        return false;
    }

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // at_ may equal the size of the text, where substr gives an empty view, but must not go beyond
    // it, since substr then throws.
    bool startsWith(std::string_view prefix) const { return text_.substr(at_, prefix.size()) == prefix; }

    bool skipPast(std::string_view terminator) {
        size_t end = text_.find(terminator, at_);
        if (end == std::string_view::npos) return fail("The property list ends inside markup");
        at_ = end + terminator.size();
        return true;
    }

    // White space, comments, processing instructions and the document type between elements.
    bool skipMisc() {
        // Starts over after each skipped piece, because these can follow one another in any order.
        // A character data section is left in place and so refused between elements, not skipped
        // like a document type.
        while (true) {
            while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
            if (startsWith("<!--")) {
                if (!skipPast("-->")) return false;
            } else if (startsWith("<?")) {
                if (!skipPast("?>")) return false;
            } else if (startsWith("<!") && !startsWith("<![CDATA[")) {
                if (!skipPast(">")) return false;
            } else {
                return true;
            }
        }
    }

    // Expects the cursor on an opening bracket: callers run skipMisc first or, like readText, have
    // found the bracket themselves. Attributes are dropped, so plist version="1.0" gives just the
    // name plist.
    bool nextTag(Tag& tag) {
        if (at_ >= text_.size() || text_[at_] != '<') return fail("The property list holds text outside a value");
        size_t end = text_.find('>', at_);
        if (end == std::string_view::npos) return fail("The property list ends inside a tag");
        std::string_view inside = text_.substr(at_ + 1, end - at_ - 1);
        at_ = end + 1;
        tag = Tag{};
        if (!inside.empty() && inside.front() == '/') {
            tag.closing = true;
            inside.remove_prefix(1);
        }
        if (!inside.empty() && inside.back() == '/' && !tag.closing) {
            tag.empty = true;
            inside.remove_suffix(1);
        }
        size_t nameEnd = 0;
        while (nameEnd < inside.size() && !isSpace(inside[nameEnd])) ++nameEnd;
        tag.name = inside.substr(0, nameEnd);
        if (tag.name.empty()) return fail("The property list holds a tag without a name");
        return true;
    }

    bool appendEntity(std::string_view entity, std::string& out) {
        if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "amp") out += '&';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else if (entity.size() > 1 && entity[0] == '#') {
            // from_chars knows no x prefix, so it is cut off and the base passed instead: #x41
            // leaves 41 in base 16, which is 65, the letter A.
            bool hex = entity[1] == 'x' || entity[1] == 'X';
            std::string_view digits = entity.substr(hex ? 2 : 1);
            uint32_t code = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || code == 0 ||
                code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return fail("The property list refers to an invalid character");
            appendUtf8(out, code);
        } else {
            return fail("The property list uses an unknown entity");
        }
        return true;
    }

    // The text of a leaf element up to its closing tag, entities and character data resolved.
    bool readText(std::string_view name, std::string& out) {
        out.clear();
        while (true) {
            size_t next = text_.find_first_of("<&", at_);
            if (next == std::string_view::npos) return fail("The property list ends inside a value");
            out.append(text_.substr(at_, next - at_));
            at_ = next;
            if (text_[at_] == '&') {
                size_t end = text_.find(';', at_);
                // The semicolon may stand at most 12 bytes after the ampersand, which leaves 11
                // for the name between them; the highest code point in hex, #x10FFFF, needs 8.
                if (end == std::string_view::npos || end - at_ > 12) return fail("The property list has a broken entity");
                if (!appendEntity(text_.substr(at_ + 1, end - at_ - 1), out)) return false;
                at_ = end + 1;
            } else if (startsWith("<![CDATA[")) {
                size_t end = text_.find("]]>", at_);
                if (end == std::string_view::npos) return fail("The property list ends inside character data");
                out.append(text_.substr(at_ + 9, end - at_ - 9));
                at_ = end + 3;
            } else if (startsWith("<!--")) {
                if (!skipPast("-->")) return false;
            } else {
                Tag tag;
                if (!nextTag(tag)) return false;
                // Leaves hold no elements, so an opening tag is refused here as well as the
                // closing tag of another element.
                if (!tag.closing || tag.name != name) return fail("The property list has a misplaced <" + std::string(tag.name) + ">");
                return true;
            }
        }
    }

    static std::string_view trimmed(std::string_view text) {
        while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
        while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
        return text;
    }

    // Takes off the sign, then the base prefix, then reads digits: -0x10 becomes 16 and then -16.
    // A second sign is refused, because from_chars accepts no plus and, for an unsigned type, no
    // minus.
    std::optional<Value> integerFrom(std::string_view text) {
        text = trimmed(text);
        bool negative = !text.empty() && text.front() == '-';
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
        int base = 10;
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            base = 16;
            text.remove_prefix(2);
        }
        // Unsigned, so that numbers up to 2^64 - 1 can be read: 18446744073709551615 fits and is
        // returned as -1. Anything larger makes from_chars report an error and counts as damage.
        uint64_t magnitude = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size())
            return failed("The property list holds a damaged integer");
        if (negative) {
            // A magnitude of exactly 2^63 is allowed and gives the smallest int64_t. Subtracting
            // from 0 while still unsigned wraps by rule, whereas negating that value as a signed
            // number would overflow.
            if (magnitude > uint64_t{1} << 63) return failed("The property list holds an integer out of range");
            return Value(static_cast<int64_t>(0 - magnitude));
        }
        // Integers are kept as 64 bits; large unsigned ones read as the library has always read them.
        return Value(static_cast<int64_t>(magnitude));
    }

    std::optional<Value> realFrom(std::string_view text) {
        text = trimmed(text);
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        double value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // A number outside the range of double is not treated as damage; a malformed one, or one
        // with characters left over, is.
        if (text.empty() || (ec != std::errc() && ec != std::errc::result_out_of_range) ||
            end != text.data() + text.size())
            return failed("The property list holds a damaged real");
        return Value(value);
    }

    static bool isLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

    // "<year>-MM-DDTHH:MM:SSZ" with a year of 1-4 digits and every field in range: the writer makes no other
    // form, and the years 0-9999 are all it can write, so anything else is damage.
    std::optional<Value> dateFrom(std::string_view text) {
        size_t at = 0;
        // Reads up to maxDigits digits, moving the shared position, and tells whether there were
        // at least minDigits. A year of 5 digits stops after the fourth and then fails on the dash
        // expected next.
        auto number = [&](size_t minDigits, size_t maxDigits, int64_t& value) {
            size_t start = at;
            value = 0;
            while (at < text.size() && at - start < maxDigits && text[at] >= '0' && text[at] <= '9')
                value = value * 10 + (text[at++] - '0');
            return at - start >= minDigits;
        };
        auto literal = [&](char c) { return at < text.size() && text[at++] == c; };
        int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        if (!number(1, 4, year) || !literal('-') || !number(2, 2, month) || !literal('-') || !number(2, 2, day) ||
            !literal('T') || !number(2, 2, hour) || !literal(':') || !number(2, 2, minute) || !literal(':') ||
            !number(2, 2, second) || !literal('Z') || at != text.size())
            return failed("XML property list holds a damaged date");
        static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // The month is tested before it indexes kDays, and the chain stops there if it is outside
        // 1 to 12. February gets its 29th day in leap years: 2000 has one, 1900 does not.
        if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59 || day < 1 ||
            day > kDays[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0))
            return failed("XML property list holds a damaged date");
        // Days from the civil date (proleptic Gregorian calendar).
        int64_t y = year - (month <= 2 ? 1 : 0);
        // Years are counted from March, so a leap day comes last in its year and January and
        // February belong to the year before. An era is 400 years, or 146097 days. Subtracting 399
        // makes the division round down when y is -1, as in January of year 0.
        int64_t era = (y >= 0 ? y : y - 399) / 400;
        int64_t yearOfEra = y - era * 400;
        // March counts as month 0 and February as 11. (153 * m + 2) / 5 is the number of days
        // before month m: 31 for April, 306 for January.
        int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
        int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
        // 719468 is the number of days from 1 March of year 0 to 1 January 1970. For that last
        // date era is 4 and dayOfEra 135080, and 584388 + 135080 - 719468 is 0.
        int64_t days1970 = era * 146097 + dayOfEra - 719468;
        double seconds1970 = static_cast<double>(days1970 * 86400 + hour * 3600 + minute * 60 + second);
        return Value(Date::from1970Interval(seconds1970));
    }

    // Decodes Base64 by shifting in 6 bits per character and taking out 8 once they are there. In
    // TWFu, T is 19 and W is 22; of these 12 bits the upper 8 give 0x4D and 4 stay for the next
    // byte.
    std::optional<Value> dataFrom(std::string_view text) {
        Bytes bytes;
        bytes.reserve(text.size() * 3 / 4);
        uint32_t buffer = 0;
        int bits = 0;
        bool padding = false;
        for (char c : text) {
            int digit;
            if (c >= 'A' && c <= 'Z') digit = c - 'A';
            else if (c >= 'a' && c <= 'z') digit = c - 'a' + 26;
            else if (c >= '0' && c <= '9') digit = c - '0' + 52;
            else if (c == '+') digit = 62;
            else if (c == '/') digit = 63;
            else if (c == '=') { padding = true; continue; }
            else if (isSpace(c)) continue;
            else return failed("The property list holds damaged data");
            // Only white space or more equals signs may follow an equals sign. Their number is not
            // compared with the data, so TQ and TQ== both give the byte 0x4D, and the 4 bits left
            // over are dropped.
            if (padding) return failed("The property list holds damaged data");
            buffer = (buffer << 6) | static_cast<uint32_t>(digit);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                bytes.push_back(static_cast<uint8_t>((buffer >> bits) & 0xFF));
            }
        }
        return Value(std::move(bytes));
    }

    // A self-closed element leaves content empty, which each type judges for itself: an empty
    // string or empty data is a value, while integer, real and date refuse it.
    std::optional<Value> leaf(const Tag& tag) {
        std::string content;
        if (tag.name == "true" || tag.name == "false") {
            if (!tag.empty && !readText(tag.name, content)) return std::nullopt;
            if (!trimmed(content).empty()) return failed("The property list holds a damaged boolean");
            return Value(tag.name == "true");
        }
        bool known = tag.name == "string" || tag.name == "integer" || tag.name == "real" || tag.name == "date" ||
                     tag.name == "data";
        if (!known) return failed("The property list holds an unknown element <" + std::string(tag.name) + ">");
        if (!tag.empty && !readText(tag.name, content)) return std::nullopt;
        if (tag.name == "string") {
            // Checked after entities and character data are resolved, so it covers the finished
            // text. The other types need no such check, as their parsers accept only ASCII.
            if (!isValidUtf8(content)) return failed("Property list string is not valid UTF-8");
            return Value(std::move(content));
        }
        if (tag.name == "integer") return integerFrom(content);
        if (tag.name == "real") return realFrom(content);
        if (tag.name == "date") return dateFrom(content);
        return dataFrom(content);
    }

    // Reads the value that starts with `tag` (already read), with every container inside it.
    std::optional<Value> readValue(Tag tag) {
        // Holds the open containers, outermost first. Each round handles one tag. A leaf, a
        // self-closed container or a closing tag completes a value in done, which is then attached
        // to the innermost container still open; an opening tag or a key leaves done empty.
        std::vector<Frame> stack;
        while (true) {
            std::optional<Value> done;
            if (tag.closing) {
                bool matches = !stack.empty() && ((tag.name == "dict" && stack.back().container.isDictionary()) ||
                                                  (tag.name == "array" && stack.back().container.isArray()));
                // A dictionary that ends with a key still waiting for its value is refused too.
                // matches is false for an empty stack, so back() is not reached without an
                // element.
                if (!matches || stack.back().key) return failed("The property list has a misplaced </" + std::string(tag.name) + ">");
                done = std::move(stack.back().container);
                stack.pop_back();
            } else if (tag.name == "dict" || tag.name == "array") {
                Value container = tag.name == "dict" ? Value(Dictionary()) : Value(Array());
                if (tag.empty) {
                    done = std::move(container);
                } else {
                    // Tested before the push, so no more than kPropertyListMaxDepth containers are
                    // open at a time.
                    if (stack.size() >= static_cast<size_t>(kPropertyListMaxDepth))
                        return failed("Property list nested too deeply");
                    stack.push_back(Frame{std::move(container), std::nullopt});
                }
            } else if (tag.name == "key") {
                if (stack.empty() || !stack.back().container.isDictionary() || stack.back().key)
                    return failed("The property list has a misplaced <key>");
                std::string key;
                if (!tag.empty && !readText("key", key)) return std::nullopt;
                if (!isValidUtf8(key)) return failed("Property list key is damaged");
                stack.back().key = std::move(key);
            } else {
                done = leaf(tag);
                if (!done) return std::nullopt;
            }
            if (done) {
                // With nothing left open, the finished value is the root. The cursor stays just
                // behind it, where read checks what follows.
                if (stack.empty()) return done;
                Frame& top = stack.back();
                if (top.container.isArray()) {
                    top.container.asArray()->push_back(std::move(*done));
                } else {
                    if (!top.key) return failed("The property list has a value without a key");
                    top.container.asDictionary()->set(*top.key, std::move(*done));
                    // Without this the next key element would be refused as a second key in a row.
                    top.key.reset();
                }
            }
            if (!skipMisc() || !nextTag(tag)) return std::nullopt;
        }
    }

    std::string_view text_;
    size_t at_ = 0;
    Error* error_ = nullptr;
};

}  // namespace

std::optional<Value> propertyListFromXml(std::string_view text, Error* error) {
    // Together with the refusal of character references to zero, this keeps NUL out of strings and
    // keys.
    if (text.find('\0') != std::string_view::npos) {
        readFailure(error, "XML property list holds a NUL byte");
        return std::nullopt;
    }
    return XmlReader(text).read(error);
}

}  // namespace foundation
