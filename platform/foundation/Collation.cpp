#include "platform/foundation/Collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <memory>
#include <string>

#include "platform/foundation/Log.h"
#include "platform/foundation/String.h"

namespace foundation {

namespace {

// One collator per thread for the last locale asked (collators are not for concurrent use, and making one
// costs far more than a comparison).
struct ThreadCollator {
    std::string identifier;
    std::unique_ptr<icu::Collator> collator;
    bool tried = false;
};

icu::Collator* collatorFor(const Locale& locale) {
    thread_local ThreadCollator cached;
    if (cached.tried && cached.identifier == locale.identifier()) return cached.collator.get();
    cached.identifier = locale.identifier();
    cached.tried = true;
    UErrorCode status = U_ZERO_ERROR;
    cached.collator.reset(icu::Collator::createInstance(icu::Locale(locale.identifier().c_str()), status));
    if (U_FAILURE(status) || !cached.collator) {
        logWarning("foundation", std::string("no collator for ") + locale.identifier() + ": " + u_errorName(status));
        cached.collator.reset();
        return nullptr;
    }
    // Secondary strength: base letters and accents decide, case does not.
    cached.collator->setStrength(icu::Collator::SECONDARY);
    return cached.collator.get();
}

}  // namespace

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b, const Locale& locale) {
    if (icu::Collator* collator = collatorFor(locale)) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result =
            collator->compareUTF8(icu::StringPiece(a.data(), int32_t(a.size())),
                                  icu::StringPiece(b.data(), int32_t(b.size())), status);
        if (U_SUCCESS(status)) return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
    }
    // Without ICU's data: the folded texts by code point.
    return compareStrings(a, b, CompareOptions::CaseInsensitive);
}

}  // namespace foundation
