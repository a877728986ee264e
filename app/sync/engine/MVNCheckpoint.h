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
inline constexpr std::string_view kMVNCheckpointMergeAfterPreCommitSave = "merge.afterPreCommitSave";
inline constexpr std::string_view kMVNCheckpointMergeAfterCommit = "merge.afterCommit";
inline constexpr std::string_view kMVNCheckpointMergeAfterEventSave = "merge.afterEventSave";
inline constexpr std::string_view kMVNCheckpointLeechPrepared = "leech.prepared";
inline constexpr std::string_view kMVNCheckpointLeechImported = "leech.imported";
inline constexpr std::string_view kMVNCheckpointLeechPublished = "leech.published";
inline constexpr std::string_view kMVNCheckpointMergeConsolidated = "merge.consolidated";
inline constexpr std::string_view kMVNCheckpointMergeRebased = "merge.rebased";
inline constexpr std::string_view kMVNCheckpointMergeIntegrated = "merge.integrated";
inline constexpr std::string_view kMVNCheckpointStartupCatchUp = "startup.catchUp";
