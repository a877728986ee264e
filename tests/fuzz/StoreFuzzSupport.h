#pragma once
// What the two store targets share: the test model of the store's own tests and the file form of a binary
// store, whose last 32 bytes are the SHA-256 of the rest.
#include <memory>
#include <string>
#include <string_view>

#include "platform/data/Model.h"
#include "tests/platform/data/TestModel.h"

namespace fuzz {

inline std::shared_ptr<const data::Model> storeTestModel() {
    static const std::shared_ptr<const data::Model> model = data::Model::fromJSON(kTestModelJSON);
    return model;
}

// The input as the body of a binary store file, with its digest, so that the reader gets past the checksum.
inline std::string withStoreDigest(std::string_view body) {
    const auto digest = data::sha256(body.data(), body.size());
    std::string file(body);
    file.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    return file;
}

inline constexpr std::string_view kBinaryStoreMagic = "MOODBINS";

}  // namespace fuzz
