#pragma once
#include <memory>

#include "platform/foundation/Error.h"

class MVNPersistentStoreMervion;

// After a save that reached the entry store but not the event store (a process ended inside it), records one
// save event of what the entry store holds and its history lacks, so the store can stay in the shared set:
// each object's history is folded (latest baseline, then the integrated events and this store's own saves, in
// event order) and compared with the object as stored. A differing object becomes an update of the differing
// properties; an object the history does not know, an insert; a known object that is gone, a delete.
class MVNCatchUpSave {
public:
    // Synchronous. True when the history was whole already or the event was stored.
    static bool write(MVNPersistentStoreMervion& mervion, foundation::Error* error);
};
