/*
 * Converts between JSON text and Value trees in both directions. Reading feeds the parser's events
 * to a builder that keeps the open containers on a stack and puts each finished value into the one
 * above it, until the outermost value becomes the result. Writing walks the tree recursively and
 * appends to one string, stopping at the first value that has no JSON form. Both directions limit
 * nesting, and a failure yields an error and no partial result.
 */
#include "platform/foundation/Json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/foundation/ErrorReporting.h"

namespace foundation {
namespace {

// Builds values straight from the parser's events, without recursion and without an intermediate tree.
class Builder {
public:
    // The bool returned by each event tells the parser whether to go on; false ends the parse.
    bool null() { return add(Value()); }
    bool boolean(bool value) { return add(Value(value)); }
    bool number_integer(int64_t value) { return add(Value(value)); }
    // The parser sends integers without a minus sign here, so 5 must be turned into a signed
    // integer. 9223372036854775807 is the last that fits; 9223372036854775808 becomes a double and
    // may lose low digits.
    bool number_unsigned(uint64_t value) {
        if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return add(Value(static_cast<double>(value)));
        return add(Value(static_cast<int64_t>(value)));
    }
    bool number_float(double value, const std::string&) { return add(Value(value)); }
    bool string(std::string& value) { return add(Value(std::move(value))); }
    // JSON text does not raise this event, but the parser's interface requires the method.
    bool binary(std::vector<uint8_t>& value) { return add(Value(Bytes(std::move(value)))); }
    bool start_object(std::size_t) { return open(Value(Dictionary())); }
    // A key waits here until its value is complete, which may be many events later. For
    // {"a":{"b":1}} the list grows to a, b; the 1 takes b, and closing the inner object takes a.
    bool key(std::string& value) {
        keys_.push_back(std::move(value));
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Value(Array())); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& exception) {
        message_ = "JSON text is damaged at byte " + std::to_string(position) + ": " + exception.what();
        return false;
    }

    std::optional<Value>& result() { return root_; }
    const std::string& message() const { return message_; }

private:
    bool open(Value container) {
        // Checked before the push, so 512 open containers are accepted and the 513th is refused.
        if (stack_.size() >= static_cast<size_t>(kJsonMaxDepth)) {
            message_ = "JSON text nested too deeply";
            return false;
        }
        stack_.push_back(std::move(container));
        return true;
    }
    bool close() {
        // The container leaves the stack before it is added, so that add sees its parent on top,
        // or an empty stack when it was the outermost.
        Value done = std::move(stack_.back());
        stack_.pop_back();
        return add(std::move(done));
    }
    bool add(Value value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return true;
        }
        Value& top = stack_.back();
        if (auto* items = top.asArray()) {
            items->push_back(std::move(value));
        } else {
            // The last key belongs to the innermost open object, since keys of deeper objects were
            // removed when their values were stored.
            top.asDictionary()->set(keys_.back(), std::move(value));
            keys_.pop_back();
        }
        return true;
    }

    std::vector<Value> stack_;
    std::vector<std::string> keys_;
    std::optional<Value> root_;
    std::string message_;
};

// Copies bytes from 0x80 up unchanged and does not check them, so callers must validate the UTF-8
// first.
void appendQuoted(std::string& out, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        // Where char is signed, a byte such as 0xC3 would be negative, pass the test for control
        // characters below and be escaped by mistake.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// One Writer serves one document: its text only grows, and after a failed write it holds an
// unfinished piece that must be dropped.
class Writer {
public:
    Writer(bool pretty, Error* error) : pretty_(pretty), error_(error) {}

    bool write(const Value& value, int depth) {
        // Bounds the recursion as well as the output; the outermost value has depth 0 and each
        // container adds one.
        if (depth > kJsonMaxDepth) return writeFailure(error_, "Value nested too deeply for JSON");
        switch (value.type()) {
            case Value::Type::Null: out_ += "null"; return true;
            case Value::Type::Bool: out_ += *value.boolValue() ? "true" : "false"; return true;
            case Value::Type::Integer: out_ += std::to_string(*value.integerValue()); return true;
            case Value::Type::Double: return writeDouble(*value.doubleValue());
            case Value::Type::String: {
                if (!isValidUtf8(*value.asString())) return writeFailure(error_, "JSON string is not valid UTF-8");
                appendQuoted(out_, *value.asString());
                return true;
            }
            case Value::Type::Date: return writeFailure(error_, "A date has no JSON form");
            case Value::Type::Data: return writeFailure(error_, "Data has no JSON form");
            case Value::Type::Array: {
                const Array& items = *value.asArray();
                // Handled apart so that pretty output keeps an empty container on one line.
                if (items.empty()) {
                    out_ += "[]";
                    return true;
                }
                out_ += '[';
                for (size_t i = 0; i < items.size(); ++i) {
                    if (i > 0) out_ += ',';
                    newline(depth + 1);
                    if (!write(items[i], depth + 1)) return false;
                }
                // The closing bracket goes back to the container's own indent. Pretty output of
                // {"a":[1]} indents the 1 by four spaces, its "]" by two and the final "}" by
                // none.
                newline(depth);
                out_ += ']';
                return true;
            }
            case Value::Type::Dictionary: {
                const Dictionary& dictionary = *value.asDictionary();
                if (dictionary.empty()) {
                    out_ += "{}";
                    return true;
                }
                out_ += '{';
                bool first = true;
                for (const auto& [key, item] : dictionary) {
                    if (!first) out_ += ',';
                    first = false;
                    newline(depth + 1);
                    // Keys need their own check, as they do not pass through the string case
                    // above.
                    if (!isValidUtf8(key)) return writeFailure(error_, "JSON key is not valid UTF-8");
                    appendQuoted(out_, key);
                    out_ += pretty_ ? " : " : ":";
                    if (!write(item, depth + 1)) return false;
                }
                newline(depth);
                out_ += '}';
                return true;
            }
        }
        return false;
    }

    std::string& text() { return out_; }

private:
    bool writeDouble(double number) {
        if (!std::isfinite(number)) return writeFailure(error_, "JSON has no form for infinite or NaN numbers");
        char buffer[64];
        // Gives the shortest digits that read back as the same double, independent of the locale;
        // 64 bytes are ample for that form.
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
        std::string_view text(buffer, static_cast<size_t>(end - buffer));
        out_ += text;
        // 3.0 comes out as "3" and would be read back as an integer, so it becomes "3.0"; "1e+20"
        // already reads as a double and stays.
        if (text.find_first_of(".e") == std::string_view::npos) out_ += ".0";
        return true;
    }
    void newline(int depth) {
        if (!pretty_) return;
        out_ += '\n';
        out_.append(static_cast<size_t>(depth) * 2, ' ');
    }

    bool pretty_;
    Error* error_;
    std::string out_;
};

}  // namespace

std::optional<Value> jsonObjectWithData(std::string_view text, Error* error, bool allowFragments) {
    Builder builder;
    bool ok = false;
    // Syntax errors arrive through parse_error; this catches what is thrown besides, such as a
    // failed allocation.
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::exception& exception) {
        readFailure(error, std::string("JSON text is damaged: ") + exception.what());
        return std::nullopt;
    }
    // Both tests matter: for "1 2" the builder already holds 1 when the parser rejects the rest.
    if (!ok || !builder.result()) {
        readFailure(error, builder.message().empty() ? "JSON text is damaged" : builder.message());
        return std::nullopt;
    }
    // Tested only after a full parse, so damaged text is reported as damaged and a sound lone
    // value such as 42 as a fragment.
    if (!allowFragments && !builder.result()->isArray() && !builder.result()->isDictionary()) {
        readFailure(error, "JSON text is a fragment, not an array or an object");
        return std::nullopt;
    }
    return std::move(builder.result());
}

std::optional<std::string> jsonStringWithObject(const Value& value, bool pretty, Error* error) {
    Writer writer(pretty, error);
    if (!writer.write(value, 0)) return std::nullopt;
    return std::move(writer.text());
}

std::optional<std::string> jsonQuotedString(std::string_view text) {
    if (!isValidUtf8(text)) return std::nullopt;
    std::string out;
    appendQuoted(out, text);
    return out;
}

}  // namespace foundation
