/*
 * Creates, frees, converts and transposes the matrix records used by the decomposition. Sparse
 * matrices are built by counting: count the entries of each column, add the counts up to column
 * starts, then put each entry in its column's next free slot. Creation and conversion report
 * failure with a null pointer, and whatever was already allocated is released by the owning
 * pointers on the way out.
 */
#include "app/statistics/numerics/SVDRec.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "app/statistics/numerics/svdKernels.h"
#include "app/statistics/numerics/svdWorkspace.h"

// Reports no error itself; the callers write the message.
DMatPtr svdNewDMatSized(std::int64_t rows, std::int64_t cols) {
    if (rows < 0 || cols < 0) return nullptr;
    auto size = static_cast<size_t>(rows), width = static_cast<size_t>(cols);
    // Checks the product by division, before size * width could wrap and give a block that is too
    // small. A width of 0 is let through first, since it cannot be a divisor.
    if (width != 0 && size > std::numeric_limits<size_t>::max() / width) return nullptr;
    DMatPtr matrix(new (std::nothrow) DMat);
    if (!matrix) return nullptr;
    matrix->rows = rows;
    matrix->cols = cols;
    matrix->value = svdAllocate<double*>(size);
    matrix->block = svdAllocate<double>(size * width);
    if (!matrix->value || !matrix->block) return nullptr;
    // The row pointers only point into the block, which owns the numbers. For 2 rows of 3,
    // value[1] is block + 3.
    for (size_t i = 0; i < size; ++i) matrix->value[i] = matrix->block.get() + i * width;
    return matrix;
}

DMatPtr svdNewDMat(std::int32_t rows, std::int32_t cols) {
    DMatPtr matrix = svdNewDMatSized(rows, cols);
    if (!matrix) svdWriteAllocationError("svdNewDMat");
    return matrix;
}

// DMatPtr calls this as its deleter, so call it directly only on a pointer that has been released
// from its owner. Deleting the record also frees its arrays, and null does nothing.
void svdDisposeDMat(DMat* matrix) { delete matrix; }

SMatPtr svdNewSMat(std::int64_t rows, std::int64_t cols, std::int64_t vals) {
    if (rows < 0 || cols < 0 || vals < 0) {
        svdWriteAllocationError("svdNewSMat");
        return nullptr;
    }
    SMatPtr matrix(new (std::nothrow) SMat);
    if (!matrix) {
        svdWriteAllocationError("svdNewSMat");
        return nullptr;
    }
    matrix->rows = rows;
    matrix->cols = cols;
    matrix->vals = vals;
    // One more than the columns: the extra element holds the total number of entries, so the last
    // column's end is found like the others'.
    matrix->pointr = svdAllocate<std::int64_t>(static_cast<size_t>(cols) + 1);
    if (!matrix->pointr) {
        svdWriteAllocationError("svdNewSMat: pointr");
        return nullptr;
    }
    matrix->rowind = svdAllocate<std::int64_t>(static_cast<size_t>(vals));
    if (!matrix->rowind) {
        svdWriteAllocationError("svdNewSMat: rowind");
        return nullptr;
    }
    matrix->value = svdAllocate<double>(static_cast<size_t>(vals));
    if (!matrix->value) {
        svdWriteAllocationError("svdNewSMat: value");
        return nullptr;
    }
    return matrix;
}

void svdDisposeSMat(SMat* matrix) { delete matrix; }

// The record starts empty, with d = 0 and null arrays, and the caller fills it in.
SVDRecPtr svdNewSVDRec() {
    SVDRecPtr record(new (std::nothrow) SVDRec);
    if (!record) svdWriteAllocationError("svdNewSVDRec");
    return record;
}

void svdDisposeSVDRec(SVDRec* record) { delete record; }

SMatPtr svdConvertDtoS(const DMat* dense) {
    if (!dense) return nullptr;
    // Row by row, as the rows lie in memory: the entries of each column first, then each put in its place.
    std::vector<std::int64_t> perColumn(std::size_t(std::max<std::int64_t>(dense->cols, 0)), 0);
    std::int64_t entries = 0;
    for (std::int64_t i = 0; i < dense->rows; ++i) {
        const double* row = dense->value[i];
        for (std::int64_t j = 0; j < dense->cols; ++j)
            if (row[j] != 0) ++perColumn[std::size_t(j)];
    }
    for (std::int64_t count : perColumn) entries += count;
    SMatPtr sparse = svdNewSMat(dense->rows, dense->cols, entries);
    if (!sparse) {
        svdWriteError("svdConvertDtoS: failed to allocate S");
        return nullptr;
    }
    std::int64_t k = 0;
    for (std::int64_t j = 0; j < dense->cols; ++j) {
        sparse->pointr[j] = k;
        k += perColumn[std::size_t(j)];
    }
    // Closes the last column; k now equals entries.
    sparse->pointr[dense->cols] = k;
    // Each column's next free slot; rows come in ascending order, so each column's rows stay ascending.
    std::vector<std::int64_t> next(perColumn.size());
    for (std::int64_t j = 0; j < dense->cols; ++j) next[std::size_t(j)] = sparse->pointr[j];
    std::int64_t* rowind = sparse->rowind.get();
    double* value = sparse->value.get();
    for (std::int64_t i = 0; i < dense->rows; ++i) {
        const double* row = dense->value[i];
        for (std::int64_t j = 0; j < dense->cols; ++j) {
            // Must be the exact opposite of the counting test above, or the entries would run past
            // their column's slots. A NaN passes both tests and is stored.
            if (row[j] == 0) continue;
            // Takes the slot and moves the column's cursor on. pointr itself stays untouched, as
            // it must still mark the column starts.
            const std::int64_t slot = next[std::size_t(j)]++;
            rowind[slot] = i;
            value[slot] = row[j];
        }
    }
    return sparse;
}

DMatPtr svdNewTransposedDMat(const DMat* dense) {
    if (!dense) return nullptr;
    // Uses the 64-bit form, since the dimensions of a DMat may not fit the 32-bit parameters of
    // svdNewDMat().
    DMatPtr transposed = svdNewDMatSized(dense->cols, dense->rows);
    if (!transposed) {
        svdWriteAllocationError("svdNewDMat");
        return nullptr;
    }
    for (std::int64_t i = 0; i < dense->rows; ++i)
        for (std::int64_t j = 0; j < dense->cols; ++j) transposed->value[j][i] = dense->value[i][j];
    return transposed;
}

SMatPtr svdNewTransposedSMat(const SMat* sparse) {
    if (!sparse) return nullptr;
    // The entry count stays the same; only rows and columns change places. The new pointr has to
    // start at zero, because the counting below increments it directly.
    SMatPtr transposed = svdNewSMat(sparse->cols, sparse->rows, sparse->vals);
    if (!transposed) return nullptr;
    // Count each row's entries, turn the counts into column starts, then scatter column by column so that
    // every new column keeps its entries in ascending row order.
    for (std::int64_t k = 0; k < sparse->vals; ++k) ++transposed->pointr[sparse->rowind[k] + 1];
    // Counts are stored one place to the right, so a running sum turns them into starts. Row
    // indices 0, 1, 1 give 0, 1, 2 and then 0, 1, 3.
    for (std::int64_t i = 0; i < sparse->rows; ++i) transposed->pointr[i + 1] += transposed->pointr[i];
    SVDArray<std::int64_t> next = svdAllocate<std::int64_t>(static_cast<size_t>(sparse->rows));
    if (!next) {
        svdWriteAllocationError("svdNewTransposedSMat");
        return nullptr;
    }
    // The scatter advances these copies, so the starts in pointr survive.
    for (std::int64_t i = 0; i < sparse->rows; ++i) next[i] = transposed->pointr[i];
    for (std::int64_t j = 0; j < sparse->cols; ++j) {
        for (std::int64_t k = sparse->pointr[j]; k < sparse->pointr[j + 1]; ++k) {
            std::int64_t at = next[sparse->rowind[k]]++;
            // The old column number becomes the new row index. Old columns are visited in
            // ascending order, which keeps the rows of each new column ascending.
            transposed->rowind[at] = j;
            transposed->value[at] = sparse->value[k];
        }
    }
    return transposed;
}
