/*
 * Turns a format string and its arguments into a tree of predicate nodes and tests objects against
 * that tree. Text goes through tokenize into Parser, whose methods call one another from loosest
 * to tightest binding and throw ParseError, which Predicate::parse turns into a null result.
 * Evaluation walks the tree with a Scope holding the tested object, the choice of current or
 * committed values, and the SUBQUERY variables. Expressions become Operands, which the comparison
 * functions match. For IN with a constant list, the parser prepares an InListLookup, which must
 * give the same answers as those comparison functions.
 */
#include "platform/data/Predicate.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <unordered_set>

namespace data {

// A constant IN list sorted by kind, so that a test is mostly hash lookups instead of one
// comparison per item. It must agree with equalOperands: a change to what counts as equal there
// has to be made here, in addToLookup and in isInLookup too.
struct InListLookup {
    foundation::CompareOptions options = foundation::CompareOptions::None;
    std::unordered_set<std::u16string> strings;  // in the form they compare in
    std::unordered_set<double> numbers;     // numbers and Booleans, compared as numbers
    std::unordered_set<ObjectID, ObjectIDHash> ids;
    // Raw pointers used as keys only; the ObjectPtrs they come from stay in the list constant of
    // the same expression.
    std::unordered_set<const ManagedObject*> objects;
    std::vector<ObjectPtr> temporaryObjects;  // objects whose IDs may still become permanent
    std::vector<foundation::Value> others;    // dates, data and the like, compared one by one
    bool hasNil = false;
};

namespace {

// Strings go into the lookup and are searched for in this one form, so both sides have to use the
// same options. That is why the lookup keeps the options it was built with.
std::u16string comparisonForm(std::string_view text, foundation::CompareOptions options) {
    return foundation::foldedForComparison(foundation::toUTF16(text), options);
}

void addToLookup(InListLookup& lookup, const PredicateArgument& item) {
    switch (item.kind()) {
        case PredicateArgument::Kind::Value: {
            const auto& value = item.value();
            if (value.isNull()) lookup.hasNil = true;
            else if (const auto* text = value.asString()) lookup.strings.insert(comparisonForm(*text, lookup.options));
            else if (value.isBool()) lookup.numbers.insert(*value.boolValue() ? 1.0 : 0.0);
            else if (value.isNumber()) lookup.numbers.insert(*value.doubleValue());
            else if (!value.isArray()) lookup.others.push_back(value);  // a list inside a list matches nothing
            break;
        }
        case PredicateArgument::Kind::Object:
            if (!item.object()) {
                lookup.hasNil = true;
            } else {
                lookup.objects.insert(item.object().get());
                const ObjectID& id = item.object()->objectID();
                // A temporary ID may be replaced by a permanent one after the lookup is built, so
                // hashing it now could miss later. Such objects are kept themselves, and
                // isInLookup reads their ID at each test.
                if (id && !id.isTemporaryID()) lookup.ids.insert(id);
                else lookup.temporaryObjects.push_back(item.object());
            }
            break;
        case PredicateArgument::Kind::ObjectID:
            // An empty ID is dropped rather than counted as nil, since sameObject never matches an
            // empty ID.
            if (item.objectID()) lookup.ids.insert(item.objectID());
            break;
        case PredicateArgument::Kind::List: break;
    }
}

// Accepts both forms a list can come in: a List argument, or a single value that is an array. Any
// other constant gives null, and IN is then decided by compareScalar, which looks for a substring
// or tests equality.
std::shared_ptr<const InListLookup> makeLookup(const PredicateArgument& argument, foundation::CompareOptions options) {
    auto lookup = std::make_shared<InListLookup>();
    lookup->options = options;
    if (argument.kind() == PredicateArgument::Kind::List) {
        for (const auto& item : argument.items()) addToLookup(*lookup, item);
    } else if (const auto* array = argument.value().asArray()) {
        for (const auto& item : *array) addToLookup(*lookup, PredicateArgument(item));
    } else {
        return nullptr;
    }
    return lookup;
}

}  // namespace

// Null objects are kept as items, and in an IN test they stand for nil.
PredicateArgument::PredicateArgument(const std::vector<ObjectPtr>& objects) : kind_(Kind::List) {
    for (const auto& object : objects) items_.emplace_back(object);
}

PredicateArgument::PredicateArgument(const std::vector<ObjectID>& ids) : kind_(Kind::List) {
    for (const auto& id : ids) items_.emplace_back(id);
}

// ---------------------------------------------------------------------------------------------------------
// LIKE

std::string escapeLikePattern(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The backslash is escaped along with the wildcards, as likeMatches would otherwise drop
        // it and take the next character literally. For example a*b becomes a\*b, and a\b becomes
        // a\\b.
        if (c == '*' || c == '?' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Matches the whole text, not a part of it: * stands for any run of characters, including none, ?
// for exactly one, and a backslash makes the next character literal. Text and literal parts are
// folded with the same options before they are compared.
bool likeMatches(const std::string& text, const std::string& pattern, foundation::CompareOptions options) {
    // The pattern becomes units: a folded literal code unit, or a wildcard.
    constexpr char32_t kStar = 0x110000, kOne = 0x110001;
    // UTF-16 code units go up to 0xFFFF, so the two wildcard values above the Unicode range cannot
    // be mistaken for a literal unit.
    std::vector<char32_t> units;
    std::string literal;
    // A literal run is converted and folded as a whole. The loop below reads single bytes, and a
    // character of several bytes must reach toUTF16 in one piece.
    auto flush = [&] {
        if (literal.empty()) return;
        for (char16_t c : foundation::foldedForComparison(foundation::toUTF16(literal), options)) units.push_back(c);
        literal.clear();
    };
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        // A backslash that ends the pattern has nothing to escape and falls through to the last
        // branch as a literal backslash.
        if (c == '\\' && i + 1 < pattern.size()) {
            literal.push_back(pattern[++i]);
        } else if (c == '*' || c == '?') {
            flush();
            units.push_back(c == '*' ? kStar : kOne);
        } else {
            literal.push_back(c);
        }
    }
    flush();
    const std::u16string folded = foundation::foldedForComparison(foundation::toUTF16(text), options);
    // A high surrogate counts together with the unit after it, so ? takes a whole character
    // outside the basic plane, and a star never resumes in the middle of a pair.
    auto codePointLength = [&](size_t at) -> size_t {
        return (folded[at] >= 0xD800 && folded[at] <= 0xDBFF && at + 1 < folded.size()) ? 2 : 1;
    };
    // starP is the last star met and starT the text position up to which that star reaches so far.
    // npos means there is no star to fall back on.
    size_t t = 0, p = 0, starP = std::string::npos, starT = 0;
    while (t < folded.size()) {
        if (p < units.size() && units[p] == kStar) {
            starP = p++;
            starT = t;
        } else if (p < units.size() && units[p] == kOne) {
            t += codePointLength(t);
            ++p;
        } else if (p < units.size() && units[p] == folded[t]) {
            ++t;
            ++p;
        } else if (starP != std::string::npos) {
            // On a mismatch the last star takes one more character and matching resumes just after
            // it. For "abcb" against a*b, b first matches at 1, but text is left at 2; the star
            // grows to cover "b", then "bc", and b matches at 3, the end. Earlier stars need no
            // retry, because the last one can absorb whatever they could have.
            p = starP + 1;
            starT += codePointLength(starT);
            t = starT;
        } else {
            return false;
        }
    }
    while (p < units.size() && units[p] == kStar) ++p;
    // The text is used up here, so the match holds only if nothing but stars was left in the
    // pattern. Empty text therefore matches an empty pattern or one made of stars alone.
    return p == units.size();
}

// ---------------------------------------------------------------------------------------------------------
// Parsing

namespace {

using Expr = PredicateExpression;
using Node = PredicateNode;
using ExprPtr = std::shared_ptr<const Expr>;
using NodePtr = std::shared_ptr<const Node>;

// Thrown by tokenize and Parser, and caught in Predicate::parse, so it does not reach callers of
// that method.
struct ParseError {
    std::string message;
};

struct Token {
    enum class Type { End, Word, Variable, String, Number, Symbol, Format };
    Type type = Type::End;
    std::string text;  // Word, Variable (without $), String, Number, Symbol, Format (the conversion letter(s))
    int position = -1; // Format: explicit argument position (1-based), -1 when none
};

// The cast to unsigned char is required: toupper is undefined for negative values, which plain
// char can hold for bytes above 127.
std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Splits a format into tokens and ends the list with an End token. The order of the branches
// matters: digits are tested before word characters, so a word cannot begin with a digit. A dot is
// not a word character, so a.b gives three tokens, while @count is a single word.
std::vector<Token> tokenize(const std::string& s) {
    std::vector<Token> tokens;
    size_t i = 0;
    auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@'; };
    while (i < s.size()) {
        char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        Token token;
        if (c == '\'' || c == '"') {
            char quote = c;
            std::string text;
            ++i;
            while (i < s.size() && s[i] != quote) {
                if (s[i] == '\\' && i + 1 < s.size()) {
                    char e = s[++i];
                    // Besides \n and \t, a backslash just yields the character after it. A quoted
                    // LIKE pattern thus loses one level of escaping here: 'a\*b' reaches
                    // likeMatches as a*b with a live wildcard, and 'a\\*b' is needed for a literal
                    // star. Patterns passed as arguments skip this step.
                    text.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
                } else {
                    text.push_back(s[i]);
                }
                ++i;
            }
            if (i >= s.size()) throw ParseError{"unterminated string"};
            ++i;
            token.type = Token::Type::String;
            token.text = text;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '-' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            size_t start = i++;
            // The scan is loose and takes something like 1.2.3 as one token; parseExpression
            // rejects it when it converts the text.
            while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.' || s[i] == 'e' ||
                                    s[i] == 'E'))
                ++i;
            token.type = Token::Type::Number;
            token.text = s.substr(start, i - start);
        } else if (c == '$') {
            size_t start = ++i;
            while (i < s.size() && isWordChar(s[i])) ++i;
            if (i == start) throw ParseError{"a variable needs a name"};
            token.type = Token::Type::Variable;
            token.text = s.substr(start, i - start);
        } else if (isWordChar(c)) {
            size_t start = i;
            while (i < s.size() && isWordChar(s[i])) ++i;
            token.type = Token::Type::Word;
            token.text = s.substr(start, i - start);
        } else if (c == '%') {
            ++i;
            if (i < s.size() && s[i] == '%') throw ParseError{"a literal % is not allowed outside quotes"};
            int position = -1;
            size_t digits = i;
            while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits]))) ++digits;
            // Digits are a position only when $ follows, as in %2$@. Otherwise i stays put and the
            // first digit is read as the conversion letter, so a width such as %5d fails as an
            // unknown specifier.
            if (digits > i && digits < s.size() && s[digits] == '$') {
                position = std::atoi(s.substr(i, digits - i).c_str());
                i = digits + 1;
            }
            size_t start = i;
            while (i < s.size() && (s[i] == 'l' || s[i] == 'h' || s[i] == 'q' || s[i] == 'z')) ++i;
            if (i >= s.size()) throw ParseError{"incomplete format specifier"};
            // Length modifiers were skipped above, so %lld and %d give the same token.
            char conversion = s[i++];
            static const std::string known = "@KdiuxXfFgeEcsp";
            if (known.find(conversion) == std::string::npos) throw ParseError{"unknown format specifier"};
            token.type = Token::Type::Format;
            token.text = std::string(1, conversion);
            (void)start;
            token.position = position;
        } else {
            // The first symbol that fits wins, so the two-character ones must stand before their
            // own prefixes. With "<" ahead of "<=", the text <= would split into < and =.
            static const char* symbols[] = {"==", "!=", "<>", "<=", "=<", ">=", "=>", "&&", "||", "=",  "<",
                                            ">",  "!",  "(",  ")",  "{",  "}",  ",",  ".",  "[",  "]"};
            bool found = false;
            for (const char* symbol : symbols) {
                size_t n = std::char_traits<char>::length(symbol);
                if (s.compare(i, n, symbol) == 0) {
                    token.type = Token::Type::Symbol;
                    token.text = symbol;
                    i += n;
                    found = true;
                    break;
                }
            }
            if (!found) throw ParseError{std::string("unexpected character '") + c + "'"};
        }
        tokens.push_back(std::move(token));
    }
    // The closing End token means the list is never empty, which peek and next need when they
    // clamp to the last entry.
    tokens.push_back(Token{});
    return tokens;
}

// Recursive descent over the token list: each method consumes what it recognises and leaves index_
// on the first token it did not use. The Parser keeps a reference to the arguments, so they must
// outlive it; constants are stored in the tree as PredicateArguments of their own.
class Parser {
public:
    Parser(const std::string& format, const std::vector<PredicateArgument>& arguments)
        : tokens_(tokenize(format)), arguments_(arguments) {}

    NodePtr parseAll() {
        NodePtr node = parseOr();
        // Leftover tokens are an error. Without this check a format such as a = 1 b = 2 would be
        // accepted with its second half ignored.
        if (peek().type != Token::Type::End) throw ParseError{"unexpected \"" + peek().text + "\""};
        return node;
    }

private:
    const Token& peek(size_t ahead = 0) const { return tokens_[std::min(index_ + ahead, tokens_.size() - 1)]; }
    // index_ may move past the last token; both this and peek clamp it, so reading on at the end
    // keeps giving End.
    Token next() { return tokens_[std::min(index_++, tokens_.size() - 1)]; }
    bool isSymbol(const char* symbol, size_t ahead = 0) const {
        return peek(ahead).type == Token::Type::Symbol && peek(ahead).text == symbol;
    }
    // The word to compare with must be given in upper case, since only the token is converted.
    // Keywords thus match in any case.
    bool isWord(const char* word, size_t ahead = 0) const {
        return peek(ahead).type == Token::Type::Word && upper(peek(ahead).text) == word;
    }
    void expectSymbol(const char* symbol) {
        if (!isSymbol(symbol)) throw ParseError{std::string("expected \"") + symbol + "\""};
        ++index_;
    }

    const PredicateArgument& argument(const Token& token) {
        // Only arguments without a position move nextArgument_ on. In "%@ %1$@ %@" the three
        // specifiers take arguments 1, 1 and 2.
        size_t at = token.position > 0 ? static_cast<size_t>(token.position - 1) : nextArgument_++;
        if (at >= arguments_.size()) throw ParseError{"too few arguments for the format"};
        return arguments_[at];
    }

    // Left-associative chains: OR of ANDs of NOTs.
    NodePtr parseChain(Node::Kind kind, const char* word, const char* symbol, NodePtr (Parser::*operand)()) {
        // Builds a binary node per operator, growing to the left: a OR b OR c becomes (a OR b) OR
        // c. Because the operands of OR are whole AND chains, a = 1 OR b = 2 AND c = 3 groups as a
        // = 1 OR (b = 2 AND c = 3).
        NodePtr left = (this->*operand)();
        while (isWord(word) || isSymbol(symbol)) {
            ++index_;
            NodePtr right = (this->*operand)();
            auto node = std::make_shared<Node>();
            node->kind = kind;
            node->children = {left, right};
            left = node;
        }
        return left;
    }
    NodePtr parseOr() { return parseChain(Node::Kind::Or, "OR", "||", &Parser::parseAnd); }
    NodePtr parseAnd() { return parseChain(Node::Kind::And, "AND", "&&", &Parser::parseNot); }

    // NOT takes just the next primary, so NOT a = 1 AND b = 2 negates only the first comparison.
    // The recursion allows several NOTs in a row.
    NodePtr parseNot() {
        if (isWord("NOT") || isSymbol("!")) {
            ++index_;
            auto node = std::make_shared<Node>();
            node->kind = Node::Kind::Not;
            node->children = {parseNot()};
            return node;
        }
        return parsePrimary();
    }

    NodePtr parsePrimary() {
        // A parenthesis here opens a whole predicate. Expressions have no parentheses of their
        // own, so (a) = 1 does not parse.
        if (isSymbol("(")) {
            ++index_;
            NodePtr inner = parseOr();
            expectSymbol(")");
            return inner;
        }
        if (isWord("TRUEPREDICATE") || isWord("FALSEPREDICATE")) {
            auto node = std::make_shared<Node>();
            node->kind = isWord("TRUEPREDICATE") ? Node::Kind::True : Node::Kind::False;
            ++index_;
            return node;
        }
        auto node = std::make_shared<Node>();
        node->kind = Node::Kind::Comparison;
        if (isWord("ANY") || isWord("SOME")) node->modifier = Node::Modifier::Any;
        else if (isWord("ALL")) node->modifier = Node::Modifier::All;
        else if (isWord("NONE")) node->modifier = Node::Modifier::None;
        // A new node must start out as Direct, as this test is what tells whether a modifier word
        // was read and has to be consumed.
        if (node->modifier != Node::Modifier::Direct) ++index_;
        node->lhs = parseExpression();
        node->op = parseOperator();
        if (isSymbol("[")) {
            ++index_;
            // The options must be one word, as in [cd]; with [c d] the check for the closing
            // bracket fails. The letter n is accepted and sets nothing.
            Token flags = next();
            if (flags.type != Token::Type::Word) throw ParseError{"expected comparison options"};
            for (char c : flags.text) {
                if (c == 'c' || c == 'C') node->options = node->options | foundation::CompareOptions::CaseInsensitive;
                else if (c == 'd' || c == 'D')
                    node->options = node->options | foundation::CompareOptions::DiacriticInsensitive;
                else if (c != 'n' && c != 'N') throw ParseError{"unknown comparison option"};
            }
            expectSymbol("]");
        }
        node->rhs = parseExpression();
        // The lookup is built once, at parse time, and used by every evaluation. The options have
        // to be read before this point because the strings are folded with them. Expressions are
        // shared as const, so the lookup goes into a copy that replaces the right side.
        if (node->op == Node::Operator::In && node->rhs->kind == Expr::Kind::Constant) {
            if (auto lookup = makeLookup(node->rhs->constant, node->options)) {
                auto rhs = std::make_shared<Expr>(*node->rhs);
                rhs->lookup = std::move(lookup);
                node->rhs = std::move(rhs);
            }
        }
        return node;
    }

    Node::Operator parseOperator() {
        const Token token = next();
        if (token.type == Token::Type::Symbol) {
            const std::string& t = token.text;
            if (t == "=" || t == "==") return Node::Operator::Equal;
            if (t == "!=" || t == "<>") return Node::Operator::NotEqual;
            if (t == "<") return Node::Operator::Less;
            if (t == "<=" || t == "=<") return Node::Operator::LessOrEqual;
            if (t == ">") return Node::Operator::Greater;
            if (t == ">=" || t == "=>") return Node::Operator::GreaterOrEqual;
        } else if (token.type == Token::Type::Word) {
            std::string w = upper(token.text);
            if (w == "BEGINSWITH") return Node::Operator::BeginsWith;
            if (w == "CONTAINS") return Node::Operator::Contains;
            if (w == "ENDSWITH") return Node::Operator::EndsWith;
            if (w == "LIKE") return Node::Operator::Like;
            if (w == "IN") return Node::Operator::In;
        }
        throw ParseError{"expected a comparison operator, found \"" + token.text + "\""};
    }

    // Splits "a.b.c" into a, b and c. An empty piece is an error, which covers "a..b", a dot at
    // either end and an empty string.
    static std::vector<std::string> splitPath(const std::string& path) {
        std::vector<std::string> parts;
        size_t start = 0;
        while (true) {
            size_t dot = path.find('.', start);
            parts.push_back(path.substr(start, dot - start));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        for (const auto& part : parts)
            if (part.empty()) throw ParseError{"empty key in key path \"" + path + "\""};
        return parts;
    }

    static ExprPtr constant(PredicateArgument value) {
        auto expr = std::make_shared<Expr>();
        expr->kind = Expr::Kind::Constant;
        expr->constant = std::move(value);
        return expr;
    }

    // A key path goes on with ".key" segments; "@count" ends it.
    ExprPtr continuePath(std::shared_ptr<Expr> expr) {
        // Any word is taken as a key after a dot, even one that is reserved at the start of an
        // expression, so self.in names a key "in".
        while (isSymbol(".")) {
            ++index_;
            Token segment = next();
            if (segment.type == Token::Type::Format && segment.text == "K") {
                const auto& arg = argument(segment);
                if (!arg.value().isString()) throw ParseError{"%K needs a key path string"};
                // One argument can add several keys: with "boss.name", the text a.%K becomes the
                // path a, boss, name.
                for (auto& part : splitPath(*arg.value().asString())) expr->path.push_back(part);
                continue;
            }
            if (segment.type != Token::Type::Word) throw ParseError{"expected a key after \".\""};
            if (upper(segment.text) == "@COUNT") {
                // The count wraps the whole path read so far and returns at once. A further .key
                // after @count is left unread, and the caller fails on it.
                auto count = std::make_shared<Expr>();
                count->kind = Expr::Kind::Count;
                count->operand = expr;
                return count;
            }
            expr->path.push_back(segment.text);
        }
        return expr;
    }

    // Reads one operand: a literal, an argument, a $variable, a list in braces, SUBQUERY, SELF or
    // a key path. Quoted text and %@ give constants; only a bare word or %K names a property, so a
    // key held in a string must be passed with %K.
    ExprPtr parseExpression() {
        Token token = next();
        switch (token.type) {
            case Token::Type::End: throw ParseError{"unexpected end of the format"};
            case Token::Type::String: return constant(foundation::Value(token.text));
            case Token::Type::Number: {
                // Whole numbers stay 64-bit integers and do not pass through double. One that does
                // not fit, such as 9223372036854775808, makes from_chars report an error and the
                // parse fails instead of rounding.
                if (token.text.find_first_of(".eE") == std::string::npos) {
                    int64_t value = 0;
                    auto [end, ec] = std::from_chars(token.text.data(), token.text.data() + token.text.size(), value);
                    if (ec != std::errc() || end != token.text.data() + token.text.size())
                        throw ParseError{"bad number " + token.text};
                    return constant(foundation::Value(value));
                }
                char* end = nullptr;
                double value = std::strtod(token.text.c_str(), &end);
                if (!end || *end) throw ParseError{"bad number " + token.text};
                return constant(foundation::Value(value));
            }
            case Token::Type::Format: {
                const auto& arg = argument(token);
                if (token.text == "K") {
                    if (!arg.value().isString()) throw ParseError{"%K needs a key path string"};
                    auto expr = std::make_shared<Expr>();
                    expr->kind = Expr::Kind::KeyPath;
                    expr->path = splitPath(*arg.value().asString());
                    return continuePath(expr);
                }
                // Conversions other than %@ and %K check a plain value against the letter: %f and
                // its kin need a number, %s takes the value as it is, and the rest accept a number
                // or a Boolean and store an integer.
                if (token.text != "@" && arg.kind() == PredicateArgument::Kind::Value) {
                    const auto& v = arg.value();
                    bool isFloat = token.text == "f" || token.text == "F" || token.text == "g" || token.text == "e" ||
                                   token.text == "E";
                    if (isFloat && !v.isNumber()) throw ParseError{"%f needs a number"};
                    if (!isFloat && token.text != "s" && !v.isNumber() && !v.isBool())
                        throw ParseError{"%" + token.text + " needs a number"};
                    if (isFloat) return constant(foundation::Value(*v.doubleValue()));
                    if (token.text == "s") return constant(v);
                    return constant(foundation::Value(*v.integerValue()));
                }
                return constant(arg);
            }
            case Token::Type::Variable: {
                auto expr = std::make_shared<Expr>();
                expr->kind = Expr::Kind::Variable;
                expr->variable = token.text;
                return continuePath(expr);
            }
            case Token::Type::Symbol: {
                if (token.text == "{") {
                    // Items are parsed as expressions, so arguments and literals can be mixed, but
                    // each must come out as a constant. {} is an empty list, while a comma before
                    // the closing brace is an error because another item is then expected.
                    std::vector<PredicateArgument> items;
                    if (!isSymbol("}")) {
                        while (true) {
                            ExprPtr item = parseExpression();
                            if (item->kind != Expr::Kind::Constant) throw ParseError{"a list holds constants only"};
                            items.push_back(item->constant);
                            if (isSymbol("}")) break;
                            expectSymbol(",");
                        }
                    }
                    expectSymbol("}");
                    return constant(PredicateArgument::list(std::move(items)));
                }
                throw ParseError{"unexpected \"" + token.text + "\""};
            }
            case Token::Type::Word: break;
        }
        const std::string word = upper(token.text);
        // These words are literals in any case. A property with such a name has to be written with
        // %K or after self.
        if (word == "NIL" || word == "NULL") return constant(foundation::Value());
        if (word == "TRUE" || word == "YES") return constant(foundation::Value(true));
        if (word == "FALSE" || word == "NO") return constant(foundation::Value(false));
        // The form is SUBQUERY(collection, $variable, predicate), for example SUBQUERY(employees,
        // $e, $e.age > 40).@count > 2. The inner predicate is parsed with the full grammar, so it
        // may hold further subqueries.
        if (word == "SUBQUERY") {
            expectSymbol("(");
            auto expr = std::make_shared<Expr>();
            expr->kind = Expr::Kind::Subquery;
            expr->operand = parseExpression();
            expectSymbol(",");
            Token variable = next();
            if (variable.type != Token::Type::Variable) throw ParseError{"SUBQUERY needs a $variable"};
            expr->variable = variable.text;
            expectSymbol(",");
            expr->subpredicate = parseOr();
            expectSymbol(")");
            return continuePath(expr);
        }
        static const char* reserved[] = {"AND", "OR", "NOT", "IN", "LIKE", "BEGINSWITH", "ENDSWITH", "CONTAINS",
                                         "ANY", "ALL", "NONE", "SOME", "MATCHES", "BETWEEN"};
        // Refusing operator words as keys turns a missing operand into an error: in name = AND x =
        // 1 the word AND would otherwise be read as a property.
        for (const char* r : reserved)
            if (word == r) throw ParseError{"unexpected \"" + token.text + "\""};
        auto expr = std::make_shared<Expr>();
        if (word == "SELF") {
            expr->kind = Expr::Kind::Self;
        } else {
            if (token.text[0] == '@') throw ParseError{"unexpected \"" + token.text + "\""};
            expr->kind = Expr::Kind::KeyPath;
            expr->path.push_back(token.text);
        }
        // With @count the result is a Count whose operand is this same expr, so the change of kind
        // below still reaches it. The change is needed because evaluation of a Self expression
        // ignores the path.
        auto result = continuePath(expr);
        // "self.key" is the key path "key".
        if (expr->kind == Expr::Kind::Self && !expr->path.empty()) expr->kind = Expr::Kind::KeyPath;
        return result;
    }

    std::vector<Token> tokens_;
    size_t index_ = 0;
    const std::vector<PredicateArgument>& arguments_;
    size_t nextArgument_ = 0;
};

// ---------------------------------------------------------------------------------------------------------
// Evaluation

// What an expression gives for one object.
struct Operand {
    enum class Kind { Missing, Value, Object, ObjectID, List };
    Kind kind = Kind::Value;
    foundation::Value value;
    ObjectPtr object;  // Object; null is a nil to-one
    ObjectID id;
    std::vector<Operand> items;

    // Missing means the path could not be followed, for instance through a nil to-one, and is not
    // the same as nil. If boss is nil, boss == nil is true, but boss.name == nil is false, and so
    // is boss.name != nil.
    static Operand missing() {
        Operand o;
        o.kind = Kind::Missing;
        return o;
    }
    static Operand of(const ObjectPtr& object) {
        Operand o;
        o.kind = Kind::Object;
        o.object = object;
        return o;
    }
    // Arrays and argument lists both become List operands, item by item, so later code handles
    // only one form of list.
    static Operand fromArgument(const PredicateArgument& arg) {
        Operand o;
        switch (arg.kind()) {
            case PredicateArgument::Kind::Value:
                o.value = arg.value();
                if (const auto* array = arg.value().asArray()) {
                    o.kind = Kind::List;
                    for (const auto& item : *array) o.items.push_back(fromArgument(PredicateArgument(item)));
                }
                break;
            case PredicateArgument::Kind::Object: o = of(arg.object()); break;
            case PredicateArgument::Kind::ObjectID:
                o.kind = Kind::ObjectID;
                o.id = arg.objectID();
                break;
            case PredicateArgument::Kind::List:
                o.kind = Kind::List;
                for (const auto& item : arg.items()) o.items.push_back(fromArgument(item));
                break;
        }
        return o;
    }
    // Nil has two forms, a null value and a null object, and both must count here so that a nil
    // to-one equals the NULL literal. Missing and an empty object ID are not nil.
    bool isNil() const { return (kind == Kind::Value && value.isNull()) || (kind == Kind::Object && !object); }
};

// The state of one evaluation, made anew by each evaluate call so that the shared tree stays
// unchanged. variables is a stack: SUBQUERY pushes a binding for each member and pops it
// afterwards.
struct Scope {
    const ObjectPtr* self;
    bool committed;  // every hop reads the values as last saved
    std::vector<std::pair<std::string, Operand>> variables;
};

// Declared ahead because the two recurse into each other: a comparison evaluates expressions, and
// a SUBQUERY expression evaluates a node.
bool evaluateNode(const Node& node, Scope& scope);

Operand propertyOf(const ObjectPtr& object, const std::string& key, bool committed) {
    if (!object) return Operand::missing();
    const auto* entity = object->entity();
    // This branch does not look at the committed flag, so a key without a stored property gives
    // its accessor's value in evaluateCommitted too.
    if (entity->propertyIndex(key) < 0) {
        // Keys without a stored property go through the object's own accessor.
        Operand o;
        o.value = object->valueForKey(key);
        return o;
    }
    PropertyValue value;
    if (committed) {
        auto values = object->committedValuesForKeys({key});
        value = values[key];
    } else {
        value = object->valueForProperty(key);
    }
    Operand o;
    switch (value.kind) {
        case PropertyValue::Kind::Attribute: o.value = std::move(value.value); break;
        case PropertyValue::Kind::Object: o = Operand::of(value.object); break;
        case PropertyValue::Kind::Objects:
            o.kind = Operand::Kind::List;
            for (auto& member : value.objects) o.items.push_back(Operand::of(member));
            break;
    }
    return o;
}

// Follows the keys one hop at a time. A list on the way is mapped member by member and the results
// are flattened: two departments with 3 and 2 employees give one list of 5. Members for which the
// key is missing are left out, but nil attribute values stay in.
Operand followPath(Operand current, const std::vector<std::string>& path, bool committed) {
    for (const auto& key : path) {
        if (key == "self" || key == "SELF") continue;
        if (current.kind == Operand::Kind::Missing) return current;
        if (current.kind == Operand::Kind::List) {
            Operand list;
            list.kind = Operand::Kind::List;
            for (auto& item : current.items) {
                Operand next = followPath(item, {key}, committed);
                if (next.kind == Operand::Kind::List)
                    for (auto& inner : next.items) list.items.push_back(std::move(inner));
                else if (next.kind != Operand::Kind::Missing)
                    list.items.push_back(std::move(next));
            }
            current = std::move(list);
            continue;
        }
        // Only a real object can be stepped into; a nil to-one, a plain value or a bare object ID
        // makes the rest of the path missing.
        if (current.kind != Operand::Kind::Object || !current.object) return Operand::missing();
        current = propertyOf(current.object, key, committed);
    }
    return current;
}

Operand evaluateExpression(const Expr& expr, Scope& scope) {
    switch (expr.kind) {
        case Expr::Kind::Constant: return Operand::fromArgument(expr.constant);
        case Expr::Kind::Self: return Operand::of(*scope.self);
        case Expr::Kind::KeyPath: return followPath(Operand::of(*scope.self), expr.path, scope.committed);
        case Expr::Kind::Variable:
            // Searching from the newest binding makes the innermost SUBQUERY win when nested ones
            // use the same variable name.
            for (auto it = scope.variables.rbegin(); it != scope.variables.rend(); ++it)
                if (it->first == expr.variable) return followPath(it->second, expr.path, scope.committed);
            return Operand::missing();
        case Expr::Kind::Count: {
            Operand inner = evaluateExpression(*expr.operand, scope);
            // A missing path stays missing instead of counting as 0. A single value or object
            // counts as 1, and nil as 0.
            if (inner.kind == Operand::Kind::Missing) return inner;
            Operand count;
            if (inner.kind == Operand::Kind::List) count.value = static_cast<int64_t>(inner.items.size());
            else count.value = inner.isNil() ? int64_t(0) : int64_t(1);
            return count;
        }
        case Expr::Kind::Subquery: {
            Operand collection = evaluateExpression(*expr.operand, scope);
            Operand result;
            result.kind = Operand::Kind::List;
            // A collection that is missing or not a list gives an empty result. With a nil dept,
            // SUBQUERY(dept.employees, $e, ...).@count == 0 is true, whereas dept.employees.@count
            // == 0 is false.
            if (collection.kind != Operand::Kind::List) return result;
            for (auto& item : collection.items) {
                scope.variables.emplace_back(expr.variable, item);
                // A copy is taken, not a reference, because a nested SUBQUERY pushes onto the same
                // vector and may move its elements. The tested object stays self throughout: bare
                // keys in the inner predicate refer to it, and the member is reached only through
                // the variable.
                Operand bound = scope.variables.back().second;
                const ObjectPtr* savedSelf = scope.self;
                bool keep = evaluateNode(*expr.subpredicate, scope);
                scope.self = savedSelf;
                scope.variables.pop_back();
                if (keep) result.items.push_back(std::move(bound));
            }
            return result;
        }
    }
    return Operand::missing();
}

std::optional<double> numberOf(const foundation::Value& v) {
    if (v.isBool()) return *v.boolValue() ? 1.0 : 0.0;
    if (v.isNumber()) return v.doubleValue();
    return std::nullopt;
}

// The same pointer is enough, which lets an object without an ID match itself. Otherwise both
// sides need a non-empty ID, and equal IDs match an object with a bare ID or with another
// instance.
bool sameObject(const Operand& a, const Operand& b) {
    const ObjectID* idA = a.kind == Operand::Kind::ObjectID ? &a.id : (a.object ? &a.object->objectID() : nullptr);
    const ObjectID* idB = b.kind == Operand::Kind::ObjectID ? &b.id : (b.object ? &b.object->objectID() : nullptr);
    if (a.kind == Operand::Kind::Object && b.kind == Operand::Kind::Object && a.object == b.object) return true;
    return idA && idB && *idA && *idB && *idA == *idB;
}

// The order of the tests matters. Nil is settled first, so it equals only nil; objects then match
// only objects or IDs; of the plain values, strings use the options, and Booleans and numbers
// compare as numbers, so TRUE equals 1. What remains, such as dates, uses the value's own
// equality.
bool equalOperands(const Operand& a, const Operand& b, foundation::CompareOptions options) {
    if (a.isNil() || b.isNil()) return a.isNil() && b.isNil();
    bool aIsObject = a.kind == Operand::Kind::Object || a.kind == Operand::Kind::ObjectID;
    bool bIsObject = b.kind == Operand::Kind::Object || b.kind == Operand::Kind::ObjectID;
    if (aIsObject || bIsObject) return aIsObject && bIsObject && sameObject(a, b);
    if (a.kind != Operand::Kind::Value || b.kind != Operand::Kind::Value) return false;
    if (a.value.isString() && b.value.isString())
        return foundation::stringEquals(*a.value.asString(), *b.value.asString(), options);
    auto na = numberOf(a.value), nb = numberOf(b.value);
    if (na && nb) return *na == *nb;
    return a.value == b.value;
}

// Gives -1, 0 or 1 for dates, and no result for pairs without an order, such as nil and a number
// or a string and a date. compareScalar then answers false for all four ordering operators, so
// with a nil age both age < 5 and age >= 5 are false.
std::optional<int> orderOperands(const Operand& a, const Operand& b, foundation::CompareOptions options) {
    if (a.kind != Operand::Kind::Value || b.kind != Operand::Kind::Value) return std::nullopt;
    if (a.value.isString() && b.value.isString())
        return foundation::compareStrings(*a.value.asString(), *b.value.asString(), options);
    if (a.value.isDate() && b.value.isDate()) {
        auto da = *a.value.dateValue(), db = *b.value.dateValue();
        return da < db ? -1 : da > db ? 1 : 0;
    }
    auto na = numberOf(a.value), nb = numberOf(b.value);
    if (na && nb) return *na < *nb ? -1 : *na > *nb ? 1 : 0;
    return std::nullopt;
}

bool compareScalar(Node::Operator op, const Operand& a, const Operand& b, foundation::CompareOptions options) {
    switch (op) {
        case Node::Operator::Equal: return equalOperands(a, b, options);
        case Node::Operator::NotEqual: return !equalOperands(a, b, options);
        case Node::Operator::Less:
        case Node::Operator::LessOrEqual:
        case Node::Operator::Greater:
        case Node::Operator::GreaterOrEqual: {
            auto order = orderOperands(a, b, options);
            if (!order) return false;
            if (op == Node::Operator::Less) return *order < 0;
            if (op == Node::Operator::LessOrEqual) return *order <= 0;
            if (op == Node::Operator::Greater) return *order > 0;
            return *order >= 0;
        }
        // IN has three meanings by its right side: membership in a list, substring when both sides
        // are strings ('b' IN 'abc' is true), and plain equality otherwise.
        case Node::Operator::In:
            if (b.kind == Operand::Kind::List) {
                for (const auto& item : b.items)
                    if (equalOperands(a, item, options)) return true;
                return false;
            }
            if (a.kind == Operand::Kind::Value && a.value.isString() && b.kind == Operand::Kind::Value &&
                b.value.isString())
                return foundation::stringContains(*b.value.asString(), *a.value.asString(), options);
            return equalOperands(a, b, options);
        default: break;
    }
    // The remaining operators work on text alone; a number, nil or an object on either side gives
    // false, not an error.
    if (a.kind != Operand::Kind::Value || b.kind != Operand::Kind::Value || !a.value.isString() ||
        !b.value.isString())
        return false;
    const std::string& text = *a.value.asString();
    const std::string& other = *b.value.asString();
    switch (op) {
        case Node::Operator::BeginsWith: return foundation::stringBeginsWith(text, other, options);
        case Node::Operator::EndsWith: return foundation::stringEndsWith(text, other, options);
        case Node::Operator::Contains: return foundation::stringContains(text, other, options);
        case Node::Operator::Like: return likeMatches(text, other, options);
        default: return false;
    }
}

// "IN" a constant list, by the list's lookup: the same answers as comparing with each item in turn.
bool isInLookup(const InListLookup& lookup, const Operand& a) {
    if (a.isNil()) return lookup.hasNil;
    if (a.kind == Operand::Kind::Object || a.kind == Operand::Kind::ObjectID) {
        if (a.kind == Operand::Kind::Object && lookup.objects.count(a.object.get())) return true;
        const ObjectID& id = a.kind == Operand::Kind::ObjectID ? a.id : a.object->objectID();
        if (id && lookup.ids.count(id)) return true;
        // Compares with the IDs these objects have now, so an object that was temporary when the
        // predicate was parsed is still found by the permanent ID it has received since.
        for (const auto& object : lookup.temporaryObjects)
            if (sameObject(a, Operand::of(object))) return true;
        return false;
    }
    if (a.kind != Operand::Kind::Value) return false;
    if (const auto* text = a.value.asString()) return lookup.strings.count(comparisonForm(*text, lookup.options)) > 0;
    if (auto number = numberOf(a.value)) return lookup.numbers.count(*number) > 0;
    for (const auto& item : lookup.others)
        if (a.value == item) return true;
    return false;
}

// Applies ANY, ALL or NONE to the left side. Missing on either side gives false before the
// modifier is considered, so even NONE is false then.
bool evaluateComparison(const Node& node, Scope& scope) {
    // The lookup branch stops at the first member found, which settles ANY and NONE but not ALL;
    // ALL therefore takes the general path below.
    if (node.op == Node::Operator::In && node.rhs->kind == Expr::Kind::Constant && node.rhs->lookup &&
        node.modifier != Node::Modifier::All) {
        Operand lhs = evaluateExpression(*node.lhs, scope);
        if (lhs.kind == Operand::Kind::Missing) return false;
        const InListLookup& lookup = *node.rhs->lookup;
        if (lhs.kind == Operand::Kind::List) {
            bool any = false;
            for (const auto& item : lhs.items)
                if ((any = isInLookup(lookup, item))) break;
            return node.modifier == Node::Modifier::None ? !any : any;
        }
        bool result = isInLookup(lookup, lhs);
        return node.modifier == Node::Modifier::None ? !result : result;
    }
    Operand lhs = evaluateExpression(*node.lhs, scope);
    Operand rhs = evaluateExpression(*node.rhs, scope);
    if (lhs.kind == Operand::Kind::Missing || rhs.kind == Operand::Kind::Missing) return false;
    // A collection on the left is compared member by member; CONTAINS on a collection asks for membership.
    if (lhs.kind == Operand::Kind::List && node.op == Node::Operator::Contains && node.modifier == Node::Modifier::Direct) {
        // This holds for CONTAINS without a modifier only. tags CONTAINS 'x' asks whether a member
        // equals 'x', while ANY tags CONTAINS 'x' looks for 'x' inside each member's text.
        for (const auto& item : lhs.items)
            if (equalOperands(item, rhs, node.options)) return true;
        return false;
    }
    if (lhs.kind == Operand::Kind::List) {
        // An empty collection makes ALL and NONE true and ANY false. Without a modifier a
        // collection behaves as with ANY, so != is true as soon as one member differs.
        switch (node.modifier) {
            case Node::Modifier::All:
                for (const auto& item : lhs.items)
                    if (!compareScalar(node.op, item, rhs, node.options)) return false;
                return true;
            case Node::Modifier::None:
                for (const auto& item : lhs.items)
                    if (compareScalar(node.op, item, rhs, node.options)) return false;
                return true;
            default:
                for (const auto& item : lhs.items)
                    if (compareScalar(node.op, item, rhs, node.options)) return true;
                return false;
        }
    }
    bool result = compareScalar(node.op, lhs, rhs, node.options);
    return node.modifier == Node::Modifier::None ? !result : result;
}

// Children are tested in order and testing stops once the result is settled. With no children, And
// is true and Or is false. Not reads its first child without a check, so it must have one.
bool evaluateNode(const Node& node, Scope& scope) {
    switch (node.kind) {
        case Node::Kind::True: return true;
        case Node::Kind::False: return false;
        case Node::Kind::And:
            for (const auto& child : node.children)
                if (!evaluateNode(*child, scope)) return false;
            return true;
        case Node::Kind::Or:
            for (const auto& child : node.children)
                if (evaluateNode(*child, scope)) return true;
            return false;
        case Node::Kind::Not: return !evaluateNode(*node.children.front(), scope);
        case Node::Kind::Comparison: return evaluateComparison(node, scope);
    }
    return false;
}

// Null parts are skipped, and the result follows from those left: an And of none is true, an Or of
// none is false.
PredicatePtr combine(Node::Kind kind, const std::vector<PredicatePtr>& parts) {
    auto node = std::make_shared<Node>();
    node->kind = kind;
    for (const auto& part : parts)
        if (part) node->children.push_back(std::shared_ptr<const Node>(part, &part->root()));
    return std::make_shared<Predicate>(node);
}

}  // namespace

PredicatePtr Predicate::parse(const std::string& format, const std::vector<PredicateArgument>& arguments,
                              foundation::Error* error) {
    // The Parser is created inside the try because its constructor already runs tokenize, which
    // can throw. The error pointer may be null; the null return alone then tells of the failure.
    try {
        Parser parser(format, arguments);
        return std::make_shared<Predicate>(parser.parseAll());
    } catch (const ParseError& e) {
        if (error) *error = dataError(InvalidPredicate, "cannot parse \"" + format + "\": " + e.message);
        return nullptr;
    }
}

bool compareStrings(PredicateNode::Operator op, const std::string& text, const std::string& other,
                    foundation::CompareOptions options) {
    Operand a, b;
    a.value = text;
    b.value = other;
    // Here IN compares the text with a single list item, so it means equality. Passed on to
    // compareScalar it would become a substring test, and 'b' would match 'abc'.
    if (op == PredicateNode::Operator::In) return equalOperands(a, b, options);
    return compareScalar(op, a, b, options);
}

// Relies on a newly made node being of kind True.
PredicatePtr Predicate::truePredicate() { return std::make_shared<Predicate>(std::make_shared<Node>()); }
PredicatePtr Predicate::andPredicate(const std::vector<PredicatePtr>& parts) { return combine(Node::Kind::And, parts); }
PredicatePtr Predicate::orPredicate(const std::vector<PredicatePtr>& parts) { return combine(Node::Kind::Or, parts); }
PredicatePtr Predicate::notPredicate(const PredicatePtr& part) { return combine(Node::Kind::Not, {part}); }

bool Predicate::evaluate(const ObjectPtr& object) const {
    Scope scope{&object, false, {}};
    return evaluateNode(*root_, scope);
}

// Differs from evaluate only in the committed flag, which the Scope carries to each property read,
// including those inside subqueries and along key paths.
bool Predicate::evaluateCommitted(const ObjectPtr& object) const {
    Scope scope{&object, true, {}};
    return evaluateNode(*root_, scope);
}

}  // namespace data
