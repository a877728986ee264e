#pragma once
#include <functional>
#include <string_view>

// Named points on the roads where a process may be cut short, so a test can stop a child at exactly one of
// them. Nothing is installed in the app: a checkpoint then costs one relaxed load.
using MVNCheckpointHandler = std::function<void(std::string_view name)>;

// Installed once, before the engine runs (the handler is not guarded against a concurrent change).
void MVNSetCheckpointHandler(MVNCheckpointHandler handler);
void MVNCheckpoint(std::string_view name);

inline constexpr std::string_view kMVNCheckpointSaveRegistered = "save.registered";
inline constexpr std::string_view kMVNCheckpointSaveDidSaveBegins = "save.didSaveBegins";
inline constexpr std::string_view kMVNCheckpointSaveDataFilesWritten = "save.dataFilesWritten";
inline constexpr std::string_view kMVNCheckpointSaveBetweenSaves = "save.betweenSaves";
inline constexpr std::string_view kMVNCheckpointSaveAfterLastSave = "save.afterLastSave";
// The events replayed into the merge context, nothing of the run saved yet.
inline constexpr std::string_view kMVNCheckpointMergeApplied = "merge.applied";
inline constexpr std::string_view kMVNCheckpointMergeAfterPreCommitSave = "merge.afterPreCommitSave";
inline constexpr std::string_view kMVNCheckpointMergeAfterCommit = "merge.afterCommit";
inline constexpr std::string_view kMVNCheckpointMergeAfterEventSave = "merge.afterEventSave";
// Moving events through the cloud folder.
inline constexpr std::string_view kMVNCheckpointImportCopied = "files.importCopied";
inline constexpr std::string_view kMVNCheckpointImportSaved = "files.importSaved";
inline constexpr std::string_view kMVNCheckpointImportBetweenFiles = "files.importBetweenFiles";
inline constexpr std::string_view kMVNCheckpointDownloadCopying = "files.downloadCopying";
inline constexpr std::string_view kMVNCheckpointDownloadBeforeDeletion = "files.downloadBeforeDeletion";
inline constexpr std::string_view kMVNCheckpointStaged = "files.staged";
inline constexpr std::string_view kMVNCheckpointUploaded = "files.uploaded";
inline constexpr std::string_view kMVNCheckpointPhotoPlaced = "files.photoPlaced";
inline constexpr std::string_view kMVNCheckpointRegistrationWritten = "files.registrationWritten";
inline constexpr std::string_view kMVNCheckpointOutdatedRemoving = "files.outdatedRemoving";

// Joining, merging and catching up.
inline constexpr std::string_view kMVNCheckpointLeechPrepared = "leech.prepared";
inline constexpr std::string_view kMVNCheckpointLeechImported = "leech.imported";
inline constexpr std::string_view kMVNCheckpointLeechPublished = "leech.published";
inline constexpr std::string_view kMVNCheckpointMergeConsolidated = "merge.consolidated";
inline constexpr std::string_view kMVNCheckpointMergeRebased = "merge.rebased";
inline constexpr std::string_view kMVNCheckpointMergeIntegrated = "merge.integrated";
inline constexpr std::string_view kMVNCheckpointStartupCatchUp = "startup.catchUp";
