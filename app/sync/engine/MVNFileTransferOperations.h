#pragma once
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/sync/engine/MVNAsynchronousTaskQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/URLConnection.h"

// The engine's asynchronous operation for the two transfers below: the work starts on the main queue, unless
// the operation was cancelled first, and ends once the connection has answered or been stopped.
class MVNURLTransferOperation : public MVNAsynchronousOperation {
public:
    using Completion = std::function<void(std::optional<foundation::Error>)>;

    void setCompletion(Completion completion) { completion_ = std::move(completion); }
    const Completion& completion() const { return completion_; }
    foundation::URLRequest request() const { return mutableRequest_; }
    const std::string& localPath() const { return localPath_; }
    // Stops the transfer; the completion receives 101.
    void cancel() override;

protected:
    MVNURLTransferOperation(foundation::URLRequest request, std::string localPath, std::shared_ptr<foundation::Queue> mainQueue);
    void beginAsynchronousTask() final;
    virtual void beginTransfer() = 0;
    virtual void stopForCancel() {}
    // Ends the operation once; later calls do nothing.
    void endTransfer();
    // Calls the completion once; later calls do nothing.
    void complete(std::optional<foundation::Error> error);
    void startConnection();

    // Connection callbacks, on the main queue.
    virtual void didReceiveResponse(const foundation::URLResponse& response) = 0;
    virtual void didReceiveData(const std::string& data) = 0;
    virtual void didFinishLoading() = 0;
    void didFail(const foundation::Error& error);

    foundation::URLRequest mutableRequest_;
    std::string localPath_;
    std::shared_ptr<foundation::Queue> mainQueue_;
    std::shared_ptr<foundation::URLConnection> connection_;
    std::optional<foundation::Error> responseError_;

private:
    struct Delegate;
    Completion completion_;
    bool begun_ = false;
    bool completed_ = false;
    bool ended_ = false;
};

// Downloads the request's answer into a local file (replacing one there); a bad status still writes the body.
class MVNFileDownloadOperation : public MVNURLTransferOperation {
public:
    static std::shared_ptr<MVNFileDownloadOperation> make(foundation::URLRequest request, std::string localPath,
                                                          std::shared_ptr<foundation::Queue> mainQueue = nullptr);
    ~MVNFileDownloadOperation() override;

protected:
    using MVNURLTransferOperation::MVNURLTransferOperation;
    void beginTransfer() override;
    void stopForCancel() override;
    void didReceiveResponse(const foundation::URLResponse& response) override;
    void didReceiveData(const std::string& data) override;
    void didFinishLoading() override;

private:
    void closeFile();
    FILE* fileHandle_ = nullptr;
};

// Sends a local file as the request's body, its size as "Content-Length".
class MVNFileUploadOperation : public MVNURLTransferOperation {
public:
    static std::shared_ptr<MVNFileUploadOperation> make(foundation::URLRequest request, std::string localPath,
                                                        std::shared_ptr<foundation::Queue> mainQueue = nullptr);

protected:
    MVNFileUploadOperation(foundation::URLRequest request, std::string localPath, std::shared_ptr<foundation::Queue> mainQueue);
    void beginTransfer() override;
    void didReceiveResponse(const foundation::URLResponse& response) override;
    void didReceiveData(const std::string& data) override;
    void didFinishLoading() override;
};
