#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "platform/data/Context.h"
#include "tests/platform/data/TestModel.h"
#include "tests/support/TempDataRoot.h"

namespace foundation {
// Readable values in failure messages.
inline void PrintTo(const Value& value, std::ostream* out) {
    *out << valueTypeName(value.type());
    if (auto s = value.asString()) *out << " \"" << *s << "\"";
    else if (value.isDate()) *out << " " << value.dateValue()->timeIntervalSinceReferenceDate();
    else if (value.isNumber() || value.isBool()) *out << " " << *value.doubleValue();
}
}  // namespace foundation

namespace storetest {

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A new file each time: truncating one in place makes the file system flush it, which is slow.
inline void writeAll(const std::string& path, const std::string& bytes) {
    std::filesystem::remove(path);
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

}  // namespace storetest

// A store file in a temporary folder with the test model, a coordinator on it and a confined context.
class StoreFixture : public testing::Test {
protected:
    void SetUp() override { openWithModel(kTestModelJSON, "Test.sqlite"); }

    // A fixture of its own model: the store file `fileName` in the folder, a coordinator and a context on it.
    void openWithModel(const std::string& modelJSON, const std::string& fileName) {
        model = data::Model::fromJSON(modelJSON);
        ASSERT_TRUE(model);
        path = root.path() + "/" + fileName;
        coordinator = openCoordinator();
        ASSERT_TRUE(coordinator);
        context = contextOn(coordinator);
    }

    std::shared_ptr<data::PersistentStoreCoordinator> openCoordinator(const data::StoreOptions& options = {}) {
        auto c = data::PersistentStoreCoordinator::make(model);
        foundation::Error error;
        if (!c->addPersistentStore(storeType, path, options, &error)) {
            ADD_FAILURE() << error.localizedDescription();
            return nullptr;
        }
        return c;
    }

    static std::shared_ptr<data::Context> contextOn(
        const std::shared_ptr<data::PersistentStoreCoordinator>& c,
        data::Context::ConcurrencyType type = data::Context::ConcurrencyType::Confinement) {
        auto ctx = data::Context::make(type);
        ctx->setPersistentStoreCoordinator(c);
        return ctx;
    }

    static std::shared_ptr<data::Context> childOf(
        const std::shared_ptr<data::Context>& parent,
        data::Context::ConcurrencyType type = data::Context::ConcurrencyType::Confinement) {
        auto ctx = data::Context::make(type);
        ctx->setParentContext(parent);
        return ctx;
    }

    static void save(const std::shared_ptr<data::Context>& ctx) {
        foundation::Error error;
        ASSERT_TRUE(ctx->save(&error)) << error.localizedDescription();
    }

    static std::vector<data::ObjectPtr> fetch(const std::shared_ptr<data::Context>& ctx, data::FetchRequest request) {
        foundation::Error error;
        auto objects = ctx->executeFetchRequest(request, &error);
        EXPECT_TRUE(error.domain.empty()) << error.localizedDescription();
        return objects;
    }

    // A value of every attribute type of "Record", at the edges of their types, and the check that they all came
    // back (the transient one as nothing).
    static foundation::Dictionary sampleExtras() {
        foundation::Dictionary extras;
        extras.set("list", foundation::Value::array({1, "two", foundation::Date::fromReferenceInterval(3)}));
        return extras;
    }
    static void setEveryAttribute(const data::ObjectPtr& r) {
        r->setValueForKey("uid", "r\u00e9\u0000x");
        r->setValueForKey("date", foundation::Date::fromReferenceInterval(-1234.5));
        r->setValueForKey("level", 32767);
        r->setValueForKey("flagged", true);
        r->setValueForKey("weight", 0.1);
        r->setValueForKey("blob", foundation::Value(foundation::Bytes{0, 1, 255}));
        r->setValueForKey("extras", foundation::Value(sampleExtras()));
        r->setValueForKey("scratch", "not stored");
    }
    static void expectEveryAttribute(const data::ObjectPtr& o) {
        using foundation::Value;
        EXPECT_EQ(o->valueForKey("uid"), Value("r\u00e9\u0000x"));
        EXPECT_EQ(o->valueForKey("date"), Value(foundation::Date::fromReferenceInterval(-1234.5)));
        EXPECT_EQ(o->valueForKey("level"), Value(32767));
        EXPECT_EQ(o->valueForKey("flagged"), Value(true));
        EXPECT_EQ(o->valueForKey("weight"), Value(0.1));
        EXPECT_EQ(o->valueForKey("blob"), Value(foundation::Bytes{0, 1, 255}));
        EXPECT_EQ(o->valueForKey("extras"), Value(sampleExtras()));
        EXPECT_TRUE(o->valueForKey("scratch").isNull());
    }

    // The one object a fetch should find (null, with a failure, otherwise).
    static data::ObjectPtr only(const std::shared_ptr<data::Context>& ctx, const std::string& entity,
                                const std::string& format = {}, const std::vector<data::PredicateArgument>& args = {}) {
        auto found = fetch(ctx, request(entity, format, args));
        EXPECT_EQ(found.size(), 1u) << entity << " " << format;
        return found.empty() ? nullptr : found[0];
    }

    static data::FetchRequest request(const std::string& entity, const std::string& format = {},
                                      const std::vector<data::PredicateArgument>& args = {}) {
        data::FetchRequest r(entity);
        if (!format.empty()) {
            foundation::Error error;
            r.predicate = data::Predicate::parse(format, args, &error);
            EXPECT_TRUE(r.predicate) << format << ": " << error.localizedDescription();
        }
        return r;
    }

    testsupport::TempDataRoot root;
    std::string storeType = data::kSQLiteStoreType;  // a fixture may choose another before SetUp
    std::string path;
    std::shared_ptr<const data::Model> model;
    std::shared_ptr<data::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<data::Context> context;
};
