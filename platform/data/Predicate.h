#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/ManagedObject.h"
#include "platform/foundation/String.h"
#include "platform/foundation/Value.h"

namespace data {

// One argument bound to a format string: a value, an object, an object ID, or a list of any of these.
class PredicateArgument {
public:
    enum class Kind { Value, Object, ObjectID, List };
    PredicateArgument() = default;
    PredicateArgument(foundation::Value value) : value_(std::move(value)) {}
    template <class T>
        requires std::is_constructible_v<foundation::Value, T>
    PredicateArgument(T value) : value_(foundation::Value(std::move(value))) {}
    PredicateArgument(ObjectPtr object) : kind_(Kind::Object), object_(std::move(object)) {}
    PredicateArgument(ObjectID id) : kind_(Kind::ObjectID), id_(std::move(id)) {}
    PredicateArgument(std::vector<PredicateArgument> items) : kind_(Kind::List), items_(std::move(items)) {}
    PredicateArgument(const std::vector<ObjectPtr>& objects);
    PredicateArgument(const std::vector<ObjectID>& ids);
    static PredicateArgument list(std::vector<PredicateArgument> items) { return PredicateArgument(std::move(items)); }

    Kind kind() const { return kind_; }
    const foundation::Value& value() const { return value_; }
    const ObjectPtr& object() const { return object_; }
    const ObjectID& objectID() const { return id_; }
    const std::vector<PredicateArgument>& items() const { return items_; }

private:
    Kind kind_ = Kind::Value;
    foundation::Value value_;
    ObjectPtr object_;
    ObjectID id_;
    std::vector<PredicateArgument> items_;
};

struct PredicateNode;

// A filter parsed from a format string ("date >= %@ && date <= %@", "SUBQUERY(tags, $x, $x.name == %@).@count > 0").
// Arguments are bound into the parsed tree, never into text. Evaluation follows these rules: a comparison
// whose key path runs through a missing to-one is false; == and != treat nil as a value; <, >, BEGINSWITH and
// the like are false against nil; a to-many key path compares as ANY.
class Predicate {
public:
    static std::shared_ptr<const Predicate> parse(const std::string& format,
                                                  const std::vector<PredicateArgument>& arguments = {},
                                                  foundation::Error* error = nullptr);
    static std::shared_ptr<const Predicate> truePredicate();
    static std::shared_ptr<const Predicate> andPredicate(const std::vector<std::shared_ptr<const Predicate>>& parts);
    static std::shared_ptr<const Predicate> orPredicate(const std::vector<std::shared_ptr<const Predicate>>& parts);
    static std::shared_ptr<const Predicate> notPredicate(const std::shared_ptr<const Predicate>& part);

    explicit Predicate(std::shared_ptr<const PredicateNode> root) : root_(std::move(root)) {}
    bool evaluate(const ObjectPtr& object) const;
    // Evaluated against the values as last saved, at every step of a key path (the fetch that leaves out
    // pending changes).
    bool evaluateCommitted(const ObjectPtr& object) const;
    const PredicateNode& root() const { return *root_; }

private:
    std::shared_ptr<const PredicateNode> root_;
};

using PredicatePtr = std::shared_ptr<const Predicate>;

// Escapes "*", "?" and "\" so that a LIKE pattern matches the text literally.
std::string escapeLikePattern(const std::string& text);
// LIKE with "*" and "?" as wildcards and "\" escaping the next character.
bool likeMatches(const std::string& text, const std::string& pattern, foundation::CompareOptions options);

// Membership in a constant list by hash, built when the list is parsed, so that "key IN %@" over tens of
// thousands of items costs one lookup per object.
struct InListLookup;

// The tree, shared with the store's SQL translation.
struct PredicateExpression {
    enum class Kind { Constant, KeyPath, Self, Variable, Subquery, Count };
    Kind kind = Kind::Constant;
    PredicateArgument constant;                 // Constant
    std::vector<std::string> path;              // KeyPath (Variable: path after the variable)
    std::string variable;                       // Variable, Subquery
    std::shared_ptr<const PredicateExpression> operand;  // Subquery: the collection; Count: what is counted
    std::shared_ptr<const PredicateNode> subpredicate;   // Subquery
    std::shared_ptr<const InListLookup> lookup;          // Constant lists
};

struct PredicateNode {
    enum class Kind { True, False, And, Or, Not, Comparison };
    enum class Operator { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, BeginsWith, Contains,
                          EndsWith, Like, In };
    enum class Modifier { Direct, Any, All, None };
    Kind kind = Kind::True;
    std::vector<std::shared_ptr<const PredicateNode>> children;  // And, Or, Not
    Operator op = Operator::Equal;
    Modifier modifier = Modifier::Direct;
    foundation::CompareOptions options = foundation::CompareOptions::None;
    std::shared_ptr<const PredicateExpression> lhs;
    std::shared_ptr<const PredicateExpression> rhs;
};

// The string operators of a comparison (==, !=, <, <=, >, >=, BEGINSWITH, CONTAINS, ENDSWITH, LIKE, and IN as
// "text is among" for one item) on two texts, with the rules of evaluation. The store's SQL calls this too.
bool compareStrings(PredicateNode::Operator op, const std::string& text, const std::string& other,
                    foundation::CompareOptions options);

}  // namespace data
