/*
 * Runs an HTTP transfer as an asynchronous operation, writing the answer to a local file or
 * sending a local file as the body. beginAsynchronousTask calls the subclass's beginTransfer,
 * which calls startConnection; the connection then reports through Delegate to the did... methods.
 * The endings call complete first and endTransfer second, so the completion runs before the
 * operation ends. The flags begun_, completed_ and ended_ decide which path finishes the transfer
 * and turn a second ending into a no-op.
 */
#include "app/sync/engine/MVNFileTransferOperations.h"

#include <fcntl.h>
#include <unistd.h>

#include "app/sync/engine/MVNFoundation.h"
#include "platform/foundation/FileManager.h"

using foundation::Error;

// Refers to the operation weakly: the operation owns the connection, so a connection that keeps
// its delegate would otherwise close an ownership cycle. Callbacks arriving after the operation is
// gone are dropped.
struct MVNURLTransferOperation::Delegate : foundation::URLConnectionDelegate {
    std::weak_ptr<MVNURLTransferOperation> operation;
    void connectionDidReceiveResponse(foundation::URLConnection&, const foundation::URLResponse& response) override {
        if (auto op = operation.lock()) op->didReceiveResponse(response);
    }
    void connectionDidReceiveData(foundation::URLConnection&, const std::string& data) override {
        if (auto op = operation.lock()) op->didReceiveData(data);
    }
    void connectionDidFinishLoading(foundation::URLConnection&) override {
        if (auto op = operation.lock()) op->didFinishLoading();
    }
    void connectionDidFailWithError(foundation::URLConnection&, const Error& error) override {
        if (auto op = operation.lock()) op->didFail(error);
    }
};

// A null queue stands for the main queue. The base is initialised first and must not move from
// mainQueue, because mainQueue_ is filled from the same parameter afterwards.
MVNURLTransferOperation::MVNURLTransferOperation(foundation::URLRequest request, std::string localPath,
                                                 std::shared_ptr<foundation::Queue> mainQueue)
    : MVNAsynchronousOperation(mainQueue ? mainQueue : foundation::Queue::main()),
      mutableRequest_(std::move(request)),
      localPath_(std::move(localPath)),
      mainQueue_(mainQueue ? std::move(mainQueue) : foundation::Queue::main()) {}

void MVNURLTransferOperation::beginAsynchronousTask() {
    // A cancel that ran before this point found begun_ false and left the ending to this branch.
    if (isCancelled()) {
        complete(MVNError(MVNErrorCodeCancelled));
        return endTransfer();
    }
    begun_ = true;
    beginTransfer();
}

void MVNURLTransferOperation::startConnection() {
    auto delegate = std::make_shared<Delegate>();
    delegate->operation = std::static_pointer_cast<MVNURLTransferOperation>(shared_from_this());
    connection_ = foundation::URLConnection::start(mutableRequest_, delegate, mainQueue_);
}

void MVNURLTransferOperation::cancel() {
    foundation::Operation::cancel();
    auto self = std::static_pointer_cast<MVNURLTransferOperation>(shared_from_this());
    auto stop = [self] {
        // Before the start, beginAsynchronousTask will see the cancelled flag and finish; after
        // the end there is nothing left to stop.
        if (!self->begun_ || self->ended_) return;
        if (self->connection_) self->connection_->cancel();
        // Comes before the completion, so a download's partial file is already removed when the
        // caller hears of the cancel.
        self->stopForCancel();
        self->complete(MVNError(MVNErrorCodeCancelled));
        self->endTransfer();
    };
    if (mainQueue_->isCurrent()) stop();
    else mainQueue_->async(stop);
}

void MVNURLTransferOperation::complete(std::optional<Error> error) {
    if (completed_) return;
    // Set before the call: a completion that itself cancels the operation comes back here and must
    // not be called twice.
    completed_ = true;
    if (completion_) completion_(error);
}

void MVNURLTransferOperation::endTransfer() {
    if (ended_) return;
    ended_ = true;
    connection_.reset();
    endAsynchronousTask();
}

void MVNURLTransferOperation::didFail(const Error& error) {
    complete(error);
    endTransfer();
}

namespace {

std::optional<Error> badStatus(const foundation::URLResponse& response) {
    if (response.statusCode >= 200 && response.statusCode < 300) return std::nullopt;
    return MVNError(MVNErrorCodeServerError, "Status code: " + std::to_string(response.statusCode));
}

}  // namespace

// Download --------------------------------------------------------------------------------------------------------------

std::shared_ptr<MVNFileDownloadOperation> MVNFileDownloadOperation::make(foundation::URLRequest request, std::string localPath,
                                                                         std::shared_ptr<foundation::Queue> mainQueue) {
    return std::shared_ptr<MVNFileDownloadOperation>(
        new MVNFileDownloadOperation(std::move(request), std::move(localPath), std::move(mainQueue)));
}

// Closes the handle after endings that do not pass through closeFile, such as didFail.
MVNFileDownloadOperation::~MVNFileDownloadOperation() { closeFile(); }

void MVNFileDownloadOperation::closeFile() {
    if (fileHandle_) std::fclose(fileHandle_);
    fileHandle_ = nullptr;
}

void MVNFileDownloadOperation::beginTransfer() {
    // O_EXCL makes open fail on an existing name, so the old item goes first. Should something
    // appear at the path in between, open fails instead of writing through it.
    foundation::removeItem(localPath_);
    int fd = ::open(localPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    fileHandle_ = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!fileHandle_) {
        // A failed fdopen does not take over the descriptor, so it is closed by hand; after
        // success fclose closes both.
        if (fd >= 0) ::close(fd);
        complete(MVNError(MVNErrorCodeFileAccessFailed, "Could not create local file for downloading"));
        return endTransfer();
    }
    startConnection();
}

void MVNFileDownloadOperation::stopForCancel() {
    closeFile();
    foundation::removeItem(localPath_);
}

void MVNFileDownloadOperation::didReceiveResponse(const foundation::URLResponse& response) {
    if (auto error = badStatus(response)) {
        MVN_LOG_ERROR(response.description());
        // Kept for didFinishLoading, which passes it to the completion once the body has arrived.
        responseError_ = error;
    }
}

void MVNFileDownloadOperation::didReceiveData(const std::string& data) {
    if (fileHandle_) std::fwrite(data.data(), 1, data.size(), fileHandle_);
}

void MVNFileDownloadOperation::didFinishLoading() {
    // fclose writes out the stdio buffer, so it has to precede the completion, which may read the
    // file.
    closeFile();
    complete(responseError_);
    endTransfer();
}

// Upload ----------------------------------------------------------------------------------------------------------------

std::shared_ptr<MVNFileUploadOperation> MVNFileUploadOperation::make(foundation::URLRequest request, std::string localPath,
                                                                     std::shared_ptr<foundation::Queue> mainQueue) {
    return std::shared_ptr<MVNFileUploadOperation>(
        new MVNFileUploadOperation(std::move(request), std::move(localPath), std::move(mainQueue)));
}

MVNFileUploadOperation::MVNFileUploadOperation(foundation::URLRequest request, std::string localPath,
                                               std::shared_ptr<foundation::Queue> mainQueue)
    : MVNURLTransferOperation(std::move(request), std::move(localPath), std::move(mainQueue)) {
    mutableRequest_.bodyFilePath = localPath_;
    // The size is read at construction, so the file must have its final content before make is
    // called.
    unsigned long long size = foundation::fileSize(localPath_).value_or(0);
    char text[32];
    std::snprintf(text, sizeof text, "%llu", size);
    mutableRequest_.setValueForHTTPHeaderField(text, "Content-Length");
}

void MVNFileUploadOperation::beginTransfer() { startConnection(); }

void MVNFileUploadOperation::didReceiveResponse(const foundation::URLResponse& response) {
    if (auto error = badStatus(response)) {
        MVN_LOG_ERROR("Error uploading file. Response: " + response.description());
        responseError_ = error;
    }
}

void MVNFileUploadOperation::didReceiveData(const std::string& data) {
    // The status arrives before the body, so responseError_ is already set when the server's
    // explanation comes in.
    if (responseError_) MVN_LOG_ERROR("Response XML: " + data);
}

void MVNFileUploadOperation::didFinishLoading() {
    complete(responseError_);
    endTransfer();
}
