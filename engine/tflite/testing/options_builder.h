// Test helpers: writes one flatbuffer table (an operator's builtin options) field by field,
// and builds quantization parameters.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "engine/tflite/kernel_api.h"

namespace engine::tflite::testing {

/// Writes one flatbuffer table field by field (slot = field id), e.g. a builtin options table.
/// Every field given is stored, even when it equals the schema default.
class OptionsBuilder {
public:
    OptionsBuilder& Int(int slot, int32_t v) { return Scalar(slot, v); }
    OptionsBuilder& Int64(int slot, int64_t v) { return Scalar(slot, v); }
    OptionsBuilder& Float(int slot, float v) { return Scalar(slot, v); }
    OptionsBuilder& Bool(int slot, bool v) { return Scalar(slot, static_cast<uint8_t>(v)); }
    OptionsBuilder& Enum(int slot, int8_t v) { return Scalar(slot, v); }
    OptionsBuilder& IntVector(int slot, std::vector<int32_t> v) {
        vectors_.push_back({slot, std::move(v)});
        return *this;
    }

    /// A complete flatbuffer whose root is the table.
    std::vector<uint8_t> Build() const {
        flatbuffers::FlatBufferBuilder fbb;
        fbb.Finish(WriteTo(fbb));
        return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
    }

    /// Writes the table into `fbb` (e.g. inside a model) and returns its offset.
    flatbuffers::Offset<void> WriteTo(flatbuffers::FlatBufferBuilder& fbb) const {
        std::vector<std::pair<int, flatbuffers::Offset<flatbuffers::Vector<int32_t>>>> offsets;
        for (const auto& [slot, values] : vectors_)
            offsets.push_back({slot, fbb.CreateVector(values)});
        const auto start = fbb.StartTable();
        for (const auto& f : scalars_) f(fbb);
        for (const auto& [slot, off] : offsets) fbb.AddOffset(Voffset(slot), off);
        return flatbuffers::Offset<void>(fbb.EndTable(start));
    }

    bool empty() const { return scalars_.empty() && vectors_.empty(); }

    static flatbuffers::voffset_t Voffset(int slot) {
        return static_cast<flatbuffers::voffset_t>(4 + 2 * slot);
    }

private:
    template <typename T>
    OptionsBuilder& Scalar(int slot, T v) {
        scalars_.push_back([slot, v](flatbuffers::FlatBufferBuilder& fbb) {
            // Always stored, even when equal to the schema default.
            fbb.TrackField(Voffset(slot), fbb.PushElement(v));
        });
        return *this;
    }

    std::vector<std::function<void(flatbuffers::FlatBufferBuilder&)>> scalars_;
    std::vector<std::pair<int, std::vector<int32_t>>> vectors_;
};

/// Per-tensor affine parameters.
inline Quantization QuantParams(float scale, int64_t zeroPoint) {
    Quantization q;
    q.scale = {scale};
    q.zeroPoint = {zeroPoint};
    return q;
}

/// Per-channel parameters along `dimension`.
inline Quantization PerChannelParams(
        std::vector<float> scales, std::vector<int64_t> zeroPoints, int32_t dimension) {
    Quantization q;
    q.scale = std::move(scales);
    q.zeroPoint = std::move(zeroPoints);
    q.quantizedDimension = dimension;
    return q;
}

}  // namespace engine::tflite::testing
