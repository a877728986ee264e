#pragma once
// Allocation shared by the records and the decomposition: zero-filled, and none when the byte count
// overflows or memory runs out.
#include <cstdlib>
#include <limits>

#include "app/statistics/numerics/SVDRec.h"

template <class T>
SVDArray<T> svdAllocate(size_t count) {
    if (count > std::numeric_limits<size_t>::max() / sizeof(T)) return nullptr;
    return SVDArray<T>(static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T))));
}

DMatPtr svdNewDMatSized(std::int64_t rows, std::int64_t cols);
