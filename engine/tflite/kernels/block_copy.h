// Strided N-d copies and fills: the data movement under every shuffle, slice and pad kernel.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/tflite/kernel_api.h"

namespace engine::tflite::misc {

/// Copies an N-d block: for every index i over `counts`,
/// dst[Σ i·dstStrides] = src[Σ i·srcStrides] (strides in elements of `elemSize` bytes).
/// Dimensions that are contiguous in both are merged first, and a run that is contiguous in both
/// becomes one memcpy. Used by every data-movement kernel (slices, transposes, padding,
/// concatenation, space/batch/depth shuffles).
class BlockCopy {
public:
    static constexpr int MAX_DIMS = 8;

    void Reset() { rank_ = 0; }
    /// Appends one dimension (outermost first).
    void AddDim(int64_t count, int64_t srcStride, int64_t dstStride) {
        if (rank_ < MAX_DIMS) {
            counts_[rank_] = count;
            src_[rank_] = srcStride;
            dst_[rank_] = dstStride;
        }
        ++rank_;
    }
    bool Valid() const { return rank_ <= MAX_DIMS; }

    /// Runs the copy; `src` and `dst` point at the block's first element.
    void Run(const void* src, void* dst, size_t elemSize) const {
        // Collapse size-1 dims and dims contiguous with their inner neighbour.
        int64_t counts[MAX_DIMS], ss[MAX_DIMS], ds[MAX_DIMS];
        int n = 0;
        for (int k = 0; k < rank_; ++k) {
            if (counts_[k] == 0) return;
            if (counts_[k] == 1) continue;
            counts[n] = counts_[k];
            ss[n] = src_[k];
            ds[n] = dst_[k];
            ++n;
        }
        int m = 0;
        for (int k = 0; k < n; ++k) {
            if (m > 0 && ss[m - 1] == counts[k] * ss[k] && ds[m - 1] == counts[k] * ds[k]) {
                counts[m - 1] *= counts[k];
                ss[m - 1] = ss[k];
                ds[m - 1] = ds[k];
            } else {
                counts[m] = counts[k];
                ss[m] = ss[k];
                ds[m] = ds[k];
                ++m;
            }
        }
        const auto* s = static_cast<const uint8_t*>(src);
        auto* d = static_cast<uint8_t*>(dst);
        if (m == 0) {
            std::memcpy(d, s, elemSize);
            return;
        }
        switch (elemSize) {
            case 1:
                Loop<uint8_t>(m, counts, ss, ds, s, d);
                return;
            case 2:
                Loop<uint16_t>(m, counts, ss, ds, s, d);
                return;
            case 4:
                Loop<uint32_t>(m, counts, ss, ds, s, d);
                return;
            case 8:
                Loop<uint64_t>(m, counts, ss, ds, s, d);
                return;
            default:
                LoopBytes(m, counts, ss, ds, s, d, elemSize);
                return;
        }
    }

private:
    template <typename T>
    static void Loop(int rank, const int64_t* counts, const int64_t* ss, const int64_t* ds,
            const uint8_t* src, uint8_t* dst) {
        const int last = rank - 1;
        const int64_t inner = counts[last], is = ss[last], id = ds[last];
        int64_t index[MAX_DIMS] = {};
        int64_t so = 0, dof = 0;
        for (;;) {
            const T* ps = reinterpret_cast<const T*>(src) + so;
            T* pd = reinterpret_cast<T*>(dst) + dof;
            if (is == 1 && id == 1) {
                std::memcpy(pd, ps, static_cast<size_t>(inner) * sizeof(T));
            } else {
                for (int64_t i = 0; i < inner; ++i) {
                    std::memcpy(pd + i * id, ps + i * is, sizeof(T));
                }
            }
            if (!NextRow(last, counts, ss, ds, index, so, dof)) return;
        }
    }

    // Steps the outer dimensions (all but `last`) to the next row, moving both offsets; false
    // after the last row.
    static bool NextRow(int last, const int64_t* counts, const int64_t* ss, const int64_t* ds,
            int64_t* index, int64_t& so, int64_t& dof) {
        for (int k = last - 1; k >= 0; --k) {
            so += ss[k];
            dof += ds[k];
            if (++index[k] < counts[k]) return true;
            so -= ss[k] * counts[k];
            dof -= ds[k] * counts[k];
            index[k] = 0;
        }
        return false;
    }

    static void LoopBytes(int rank, const int64_t* counts, const int64_t* ss, const int64_t* ds,
            const uint8_t* src, uint8_t* dst, size_t elemSize) {
        const int last = rank - 1;
        int64_t index[MAX_DIMS] = {};
        int64_t so = 0, dof = 0;
        const auto e = static_cast<int64_t>(elemSize);
        for (;;) {
            for (int64_t i = 0; i < counts[last]; ++i) {
                std::memcpy(
                        dst + (dof + i * ds[last]) * e, src + (so + i * ss[last]) * e, elemSize);
            }
            if (!NextRow(last, counts, ss, ds, index, so, dof)) return;
        }
    }

    int rank_ = 0;
    int64_t counts_[MAX_DIMS] = {};
    int64_t src_[MAX_DIMS] = {};
    int64_t dst_[MAX_DIMS] = {};
};

/// Row-major element strides of `dims`.
template <typename D>
inline void RowMajorStrides(const D& dims, int64_t* strides) {
    int64_t s = 1;
    for (size_t k = dims.size(); k-- > 0;) {
        strides[k] = s;
        s *= dims[k];
    }
}

/// Fills `count` elements of `elemSize` bytes with the element at `value`.
inline void FillElements(void* dst, int64_t count, const void* value, size_t elemSize) {
    auto* d = static_cast<uint8_t*>(dst);
    bool allZero = true;
    for (size_t i = 0; i < elemSize; ++i) allZero &= static_cast<const uint8_t*>(value)[i] == 0;
    if (allZero || elemSize == 1) {
        std::memset(d, allZero ? 0 : *static_cast<const uint8_t*>(value),
                static_cast<size_t>(count) * elemSize);
        return;
    }
    for (int64_t i = 0; i < count; ++i) std::memcpy(d + i * elemSize, value, elemSize);
}

/// Copies input 0 to output 0 unchanged (reshape-like ops); a no-op when they share storage.
inline void CopyInputToOutput(KernelContext& context, const Node& node) {
    const Tensor& in = *context.Input(node, 0);
    Tensor& out = *context.Output(node, 0);
    const size_t bytes = std::min(in.bytes, out.bytes);
    if (in.data != out.data && bytes > 0) std::memmove(out.data, in.data, bytes);
}

}  // namespace engine::tflite::misc
