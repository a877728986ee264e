// The passcode's check: one verify through the file keychain (read, parse, PBKDF2 at today's count, constant-
// time compare) against bare PKCS5_PBKDF2_HMAC of the same count and salt, and its time, which is the
// offline guesser's cost per code. A right code and codes wrong in their first or last byte of the hash take
// the same time, so the time tells nothing of how near a guess came.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "platform/services/Keychain.h"

namespace {

// The stored record with one byte of its hash turned: the right code's hash then differs from it only in
// the first, or only in the last, byte.
std::string recordOffAt(std::string record, bool first) {
    const size_t at = first ? record.rfind('$') + 1 : record.size() - 2;
    record[at] = record[at] == '0' ? '1' : '0';
    return record;
}

struct Fixture {
    Fixture() : folder(std::filesystem::temp_directory_path() / ("passcode-bench-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(folder);
        keychain = std::make_unique<services::FileKeychain>((folder / "keychain.plist").string());
        keychain->storeSecret("Tarvessa", "Tarvessa", "Tarvessa", "1357");
        const std::string stored = *keychain->read("Tarvessa", "Tarvessa");
        record = *services::parseSecretHashRecord(stored);
        keychain->store({"Tarvessa", "FirstOff", "Tarvessa", recordOffAt(stored, true)});
        keychain->store({"Tarvessa", "LastOff", "Tarvessa", recordOffAt(stored, false)});
    }
    ~Fixture() { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
    std::unique_ptr<services::FileKeychain> keychain;
    services::SecretHashRecord record;
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

void verify(benchmark::State& state, const char* account) {
    for (auto _ : state) benchmark::DoNotOptimize(fixture().keychain->verifySecret("Tarvessa", account, "1357"));
}

void verifyRight(benchmark::State& state) { verify(state, "Tarvessa"); }
void verifyWrongFirst(benchmark::State& state) { verify(state, "FirstOff"); }
void verifyWrongLast(benchmark::State& state) { verify(state, "LastOff"); }

void barePbkdf2(benchmark::State& state) {
    const auto& stored = fixture().record;
    std::vector<unsigned char> hash(32);
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC("1357", 4, stored.salt.data(), static_cast<int>(stored.salt.size()), stored.iterations,
                          EVP_sha256(), 32, hash.data());
        benchmark::DoNotOptimize(hash.data());
    }
}

}  // namespace

BENCHMARK(verifyRight)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(verifyWrongFirst)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(verifyWrongLast)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(barePbkdf2)->Unit(benchmark::kMillisecond)->Iterations(8);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratioRow("passcode verify through the file keychain / bare PBKDF2", "verifyRight", "barePbkdf2", 1.1);
    const double ms = reporter.medianTime("verifyRight");
    benchsupport::RatioReporter::valueRow("passcode verify, one code (ms)", ms, "at least 100 ms", ms >= 100);
    reporter.ratioRow("wrong in the first place / right", "verifyWrongFirst", "verifyRight", 1.05);
    reporter.ratioRow("wrong in the last place / right", "verifyWrongLast", "verifyRight", 1.05);
    std::printf("offline cost of all 10,000 codes: %.1f min\n", ms * 10000 / 60000);
    benchmark::Shutdown();
    return 0;
}
