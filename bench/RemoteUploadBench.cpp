// A 200 MB archive uploaded to the services' fakes by each client (Dropbox's upload session, Drive's resumable
// upload), against the curl tool streaming the same file in one PUT to a Drive resumable session of the same
// fake (1.2 each). The fakes serve from a child process, so that the heap counted here is the clients' own:
// its peak during an upload is printed against the chunk size, which bounds it.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/BenchResources.h"
#include "bench/HeapTally.h"
#include "bench/RatioReporter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/DropboxClient.h"
#include "platform/services/GoogleDriveClient.h"
#include "platform/services/Keychain.h"
#include "platform/services/ServiceSettings.h"
#include "tests/support/http/DropboxFake.h"
#include "tests/support/http/GoogleDriveFake.h"

namespace {

namespace fs = std::filesystem;
// 200 MiB exactly, 209,715,200 bytes. Each side checks or declares this same figure, so the file
// written by writeArchive must come out at precisely this length.
constexpr std::uint64_t kArchiveBytes = 200ull << 20;
// Chunk sizes chosen for the desktop: a few dozen requests for the file, little memory each.
constexpr std::uint64_t kDropboxChunk = 16ull << 20;
// A whole multiple of the client's own quantum, so changing the factor 64 keeps the chunk aligned
// to it.
constexpr std::uint64_t kDriveChunk = 64 * services::GoogleDriveClient::kChunkQuantum;

// Filled in by main before the benchmarks run; the benchmark functions take no arguments of their
// own and read everything from here.
std::string gRoot, gArchive, gHeaderFile;
std::shared_ptr<services::OAuthSession> gDropboxSession, gDriveSession;
services::GoogleDriveClient gDrive;
// A placeholder: main replaces it with the folder id that the Drive fake reports from the child.
std::string gFolder = "bench-folder";
// Highest heap growth seen during an upload, in bytes. Zero means that the benchmark did not run,
// for example when a filter left it out, and main's check then does not pass.
std::size_t gPeakDropbox = 0, gPeakDrive = 0;

// Takes the flag by reference, because a callback run by the loop sets it in the caller's frame; a
// copy would stay false.
void wait(const bool& done) { foundation::RunLoop::runUntil([&] { return done; }, 600); }

// The fakes in a child: their ports on `out`, serving until `in` closes.
pid_t serveFakes(int out, int in, int parentsOwn[2]) {
    const pid_t pid = ::fork();
    // The parent goes back to main with the child's pid, which main waits on at the end;
    // everything below is meant for the child.
    if (pid != 0) return pid;
    // The parent's ends: with them open here, `in` would never end.
    ::close(parentsOwn[0]);
    ::close(parentsOwn[1]);
    {
        testsupport::DropboxFake dropbox("bench-key");
        testsupport::GoogleDriveFake drive("bench-client");
        // The same token pair that main gives both clients and writes into curl's header file;
        // they have to change together.
        dropbox.link("live-1", "refresh-1");
        drive.link("live-1", "refresh-1");
        const std::string folder = drive.putFolder("Tarvessa");
        // One line of three fields separated by spaces: Dropbox URL, Drive URL, folder id. The
        // newline tells main that the line is complete.
        const std::string line = dropbox.baseURL() + " " + drive.baseURL() + " " + folder + "\n";
        if (::write(out, line.data(), line.size()) < 0) std::_Exit(2);
        char byte;
        // The bytes themselves mean nothing. The read blocks while main holds its write end and
        // returns 0 once that is closed, which also happens if the parent dies.
        while (::read(in, &byte, 1) > 0) {
        }
        for (const auto& violation : dropbox.violations()) std::fprintf(stderr, "dropbox fake: %s\n", violation.c_str());
        for (const auto& violation : drive.violations()) std::fprintf(stderr, "drive fake: %s\n", violation.c_str());
    }
    // Leaves without running the exit handlers and static destructors copied from the parent. It
    // would not destroy locals either, so the fakes live in the inner block and are gone by now.
    std::_Exit(0);
}

void BM_DropboxUploadSession(benchmark::State& state) {
    auto& client = services::DropboxClient::shared();
    for (auto _ : state) {
        bool done = false, ok = false;
        // The heap already in use is the base, subtracted below so that only the upload's own
        // growth counts.
        const std::size_t base = benchsupport::startPeak();
        // The callback writes to this iteration's locals, so the loop must not go on before wait
        // has seen `done`.
        client.uploadBatch({{gArchive, "/bench.backup", true}}, nullptr, [&](const auto& results, const auto& error) {
            ok = !error && results.size() == 1 && results.front().metadata && results.front().metadata->size == kArchiveBytes;
            done = true;
        });
        wait(done);
        gPeakDropbox = std::max(gPeakDropbox, benchsupport::gPeakBytes.load() - base);
        if (!ok) state.SkipWithError("the Dropbox upload failed");
        // Removing the file is not part of the upload's time, and it leaves the path free for
        // another iteration.
        state.PauseTiming();
        bool gone = false;
        client.deletePath("/bench.backup", [&](const auto&, const auto&) { gone = true; });
        wait(gone);
        state.ResumeTiming();
    }
}
// Real time, since the fakes work in another process, whose processor time this one's clock would
// not include.
BENCHMARK(BM_DropboxUploadSession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_DriveResumableUpload(benchmark::State& state) {
    for (auto _ : state) {
        bool done = false;
        std::optional<services::GoogleDriveFile> made;
        const std::size_t base = benchsupport::startPeak();
        gDrive.upload(gArchive, "bench.backup", gFolder, "application/x-zip", nullptr, [&](const auto& file, const auto&) {
            made = file;
            done = true;
        });
        wait(done);
        gPeakDrive = std::max(gPeakDrive, benchsupport::gPeakBytes.load() - base);
        if (!made || made->size != kArchiveBytes) state.SkipWithError("the Drive upload failed");
        state.PauseTiming();
        bool gone = false;
        // With no file there is nothing to delete and no callback to come, so the flag is set here
        // for the wait to end.
        if (made) gDrive.deleteFile(made->id, [&](const auto&) { gone = true; });
        else gone = true;
        wait(gone);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DriveResumableUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// curl streams the file in one PUT to a session the client started (the session's start is not timed).
void BM_CurlOnePut(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        bool started = false;
        std::optional<std::string> session;
        gDrive.startResumableUpload("bench.backup", gFolder, "application/x-zip", kArchiveBytes,
                                    [&](const auto& url, const auto&) {
                                        session = url;
                                        started = true;
                                    });
        wait(started);
        if (!session) {
            state.SkipWithError("no session");
            break;
        }
        // The range's end is inclusive, hence the minus one: "bytes 0-209715199/209715200". -f
        // turns an HTTP error into a non-zero exit status, and the quotes keep the shell from
        // reading characters of the session URL.
        const std::string command = "curl -sS -f -o " + gRoot + "/curl-answer.json -X PUT -T " + gArchive +
                                    " -H @" + gHeaderFile + " -H 'Content-Range: bytes 0-" + std::to_string(kArchiveBytes - 1) +
                                    "/" + std::to_string(kArchiveBytes) + "' '" + *session + "'";
        state.ResumeTiming();
        // The time includes starting the shell and curl as well as the transfer.
        const int status = std::system(command.c_str());
        state.PauseTiming();
        if (status != 0) state.SkipWithError("curl failed");
        // The answer is read back, untimed, for the id of the file made, which the deletion needs.
        std::ifstream answer(gRoot + "/curl-answer.json");
        const std::string body((std::istreambuf_iterator<char>(answer)), std::istreambuf_iterator<char>());
        const auto file = services::decodeGoogleDriveFile(body);
        bool gone = !file;
        if (file) gDrive.deleteFile(file->id, [&](const auto&) { gone = true; });
        wait(gone);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CurlOnePut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void writeArchive() {
    // Incompressible bytes of a fixed seed, written in pieces.
    std::mt19937_64 random(42);
    std::ofstream out(gArchive, std::ios::binary);
    // 131,072 words of 8 bytes make 1 MiB, so 200 rounds give the archive's size. A size that is
    // not a multiple of 1 MiB would be overshot by the last block, and the clients' size checks
    // would then fail.
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t written = 0; written < kArchiveBytes; written += block.size() * 8) {
        for (auto& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // toParent brings back the fakes' line; toChild carries no data, and its closing is the signal
    // to stop.
    int toParent[2], toChild[2];
    if (::pipe(toParent) != 0 || ::pipe(toChild) != 0) return 1;
    // Before any thread of this process: the child is a copy of one thread.
    int parentsOwn[2] = {toParent[0], toChild[1]};
    const pid_t child = serveFakes(toParent[1], toChild[0], parentsOwn);
    ::close(toParent[1]);
    ::close(toChild[0]);
    char buffer[512] = {};
    std::size_t got = 0;
    // A pipe may deliver the line in parts, so reading goes on until the newline, the end or a
    // full buffer. The last byte stays zero to terminate the string for sscanf.
    while (got < sizeof buffer - 1) {
        const ssize_t n = ::read(toParent[0], buffer + got, sizeof buffer - 1 - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (std::string(buffer, got).find('\n') != std::string::npos) break;
    }
    char dropboxURL[200] = {}, driveURL[200] = {}, folder[100] = {};
    // Each width is one less than its array, leaving room for the terminator.
    if (std::sscanf(buffer, "%199s %199s %99s", dropboxURL, driveURL, folder) != 3) return 1;
    gFolder = folder;

    char pattern[] = "/tmp/mooddiary-remote-upload-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    gRoot = pattern;
    ::setenv("MOODDIARY_HOME", gRoot.c_str(), 1);
    benchsupport::useBundledResources();
    foundation::setLogLevel(foundation::LogLevel::Warning);
    // One fake answers for both Dropbox hosts, so both settings get the same URL.
    for (const char* setting : {services::kDropboxAPIBaseURLSetting, services::kDropboxContentBaseURLSetting})
        services::ServiceSettings::store(setting, dropboxURL);
    services::ServiceSettings::store(services::kGoogleAPIBaseURLSetting, driveURL);
    services::ServiceSettings::store(services::kGoogleOAuthBaseURLSetting, driveURL);
    const services::OAuthTokens tokens{"live-1", "refresh-1", 0};
    gDriveSession = std::make_shared<services::OAuthSession>(
        services::OAuthClientConfiguration{"MoodGoogleSignIn", "bench-client", "", std::string(driveURL) + "/token"});
    gDriveSession->store(tokens);
    gDrive.setAuthorizer(gDriveSession);
    gDrive.setChunkBytes(kDriveChunk);
    // The Dropbox tokens go through the keychain, under the same key that setup is given next,
    // while Drive's session is handed over directly.
    services::defaultKeychain()->store({services::kDropboxKeychainService, "bench-key", services::kDropboxKeychainService, tokens.json()});
    services::DropboxClient::shared().setup("bench-key");
    services::DropboxClient::shared().setChunkBytes(kDropboxChunk);
    gArchive = gRoot + "/archive.backup";
    writeArchive();
    gHeaderFile = gRoot + "/headers";
    // The temporary stream closes at the end of this statement, so the header is on disk before
    // curl reads it.
    std::ofstream(gHeaderFile) << "Authorization: Bearer live-1\n";

    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratioRow("remote upload/Dropbox upload session 200 MB / curl one PUT", "BM_DropboxUploadSession", "BM_CurlOnePut",
                      1.2, benchsupport::Clock::Real);
    reporter.ratioRow("remote upload/Drive resumable upload 200 MB / curl one PUT", "BM_DriveResumableUpload", "BM_CurlOnePut",
                      1.2, benchsupport::Clock::Real);
    // The chunk is read from the file by the transfer library a buffer at a time: the heap never holds one.
    const auto mib = [](std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); };
    char target[64];
    std::snprintf(target, sizeof target, "at most the chunk, %.0f MiB", mib(kDropboxChunk));
    benchsupport::RatioReporter::valueRow("remote upload/Dropbox peak heap during the upload, MiB", mib(gPeakDropbox), target,
                                          gPeakDropbox > 0 && gPeakDropbox <= kDropboxChunk);
    std::snprintf(target, sizeof target, "at most the chunk, %.0f MiB", mib(kDriveChunk));
    benchsupport::RatioReporter::valueRow("remote upload/Drive peak heap during the upload, MiB", mib(gPeakDrive), target,
                                          gPeakDrive > 0 && gPeakDrive <= kDriveChunk);
    benchmark::Shutdown();
    services::HttpClient::closeIdleConnections();
    ::close(toChild[1]);
    // The wait comes after the pipe's closing: the other way round, the child would still be
    // reading and neither process would end.
    int status = 0;
    ::waitpid(child, &status, 0);
    // With an error code, a failed removal does not throw at the end of a finished run.
    std::error_code ignored;
    fs::remove_all(gRoot, ignored);
    return 0;
}
