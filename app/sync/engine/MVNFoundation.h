#pragma once
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"

// What every part of the sync engine shares: its error domain and codes, the exception that marks programming
// errors, and its log with one process-wide level.

inline constexpr const char* kMVNErrorDomain = "MVNErrorDomain";
// User-information keys the engine fills beside the description.
inline constexpr const char* kMVNFailureReasonKey = "NSLocalizedFailureReasonErrorKey";
inline constexpr const char* kMVNErrorsKey = "errors";

enum MVNErrorCode : long long {
    MVNErrorCodeGeneric = -1,
    MVNErrorCodeCancelled = 101,
    MVNErrorCodeMultipleErrors = 102,
    MVNErrorCodeDisallowedStateChange = 103,
    MVNErrorCodeFailedToWriteFile = 105,
    MVNErrorCodeFileCoordinatorTimedOut = 106,
    MVNErrorCodeFileAccessFailed = 107,
    MVNErrorCodeDiscontinuousRevisions = 200,
    MVNErrorCodeMissingDependencies = 201,
    MVNErrorCodeCloudIdentityChanged = 202,
    MVNErrorCodeIncompleteMandatoryEvents = 203,
    MVNErrorCodeUnknownModelVersion = 204,
    MVNErrorCodeStoreUnregistered = 205,
    MVNErrorCodeSaveOccurredDuringLeeching = 206,
    MVNErrorCodeSaveOccurredDuringMerge = 207,
    MVNErrorCodeMissingCloudSnapshot = 208,
    MVNErrorCodeMissingStore = 209,
    MVNErrorCodeMissingDataFiles = 210,
    MVNErrorCodeServerError = 1001,
    MVNErrorCodeConnectionError = 1002,
    MVNErrorCodeAuthenticationFailure = 1003,
};

foundation::Error MVNError(long long code, std::string description = {});

// A programming error: a state that correct code never reaches. The empty reason is the integrator's and the
// migrator's own stop, which they catch themselves.
class MVNException : public std::runtime_error {
public:
    explicit MVNException(const std::string& reason) : std::runtime_error(reason) {}
    std::string reason() const { return what(); }
};

// The engine's level: 0 silent, 1 errors, 2 errors and warnings, 3 everything. 1 until the app sets it.
void MVNSetLoggingLevel(unsigned level);
unsigned MVNLoggingLevel();

enum class MVNLogKind : unsigned { Error = 1, Warning = 2, Verbose = 3 };

inline bool MVNLogs(MVNLogKind kind) { return MVNLoggingLevel() >= static_cast<unsigned>(kind); }
// The operation's name out of the compiler's function name: "Class::operation", also inside its blocks.
std::string MVNOperationName(std::string_view functionName);
// Where a line is logged: the compiler's name of the function and the source line.
struct MVNLogSite {
    const char* function;
    unsigned line;
};
// Writes "<operation> line <n>: <message>" to the log, category "MVN", whatever the platform's own level.
void MVNWriteLogLine(MVNLogKind kind, const MVNLogSite& where, std::string_view message);

#if defined(__cpp_lib_source_location)
#define MVN_LOG_SITE() (MVNLogSite{std::source_location::current().function_name(), std::source_location::current().line()})
#else
// A standard library without it under this compiler (the fuzz build's clang).
#define MVN_LOG_SITE() (MVNLogSite{__PRETTY_FUNCTION__, static_cast<unsigned>(__LINE__)})
#endif

// The message expression is evaluated only when the level lets the line out.
#define MVN_LOG(kind, message)                                                \
    do {                                                                      \
        if (MVNLogs(kind)) MVNWriteLogLine(kind, MVN_LOG_SITE(), (message));  \
    } while (0)
#define MVN_LOG_ERROR(message) MVN_LOG(MVNLogKind::Error, message)
#define MVN_LOG_WARNING(message) MVN_LOG(MVNLogKind::Warning, message)
#define MVN_LOG_VERBOSE(message) MVN_LOG(MVNLogKind::Verbose, message)
