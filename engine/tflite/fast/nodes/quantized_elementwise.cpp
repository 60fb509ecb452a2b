// 8-bit ADD, SUB and MUL as one table lookup per element. Each output byte depends only on the
// two input bytes and the node's constant quantization, so the reference kernel's arithmetic
// (QuantizedAddSub, QuantizedMul) is evaluated once at prepare for all 256 x 256 input pairs;
// every run then reads the table, which gives the reference's bytes for any input.
// Broadcasting follows the reference kernel's own plan.

#include <cstdint>
#include <vector>

#include "engine/tflite/fast/nodes/nodes.h"
#include "engine/tflite/kernels/binary_common.h"
#include "engine/tflite/kernels/quantization_util.h"

namespace engine::tflite::fast {
namespace {

// Elements below which the lookups stay on the calling thread.
constexpr int64_t PARALLEL_CHUNK = 32768;

template <BuiltinOperator CODE>
struct QuantizedBinaryNode : FastNodeBase {
    std::vector<uint8_t> table;  // output byte of (a byte, b byte) at a * 256 + b
    BroadcastPlan plan;

    template <typename T>
    void FillTable(const BinaryOpData& d) {
        for (int x = 0; x < 256; ++x) {
            for (int y = 0; y < 256; ++y) {
                const int32_t vx = static_cast<T>(static_cast<uint8_t>(x));
                const int32_t vy = static_cast<T>(static_cast<uint8_t>(y));
                const int32_t r = CODE == BuiltinOperator::MUL
                        ? QuantizedMul(d, vx, vy)
                        : ClampToRange(QuantizedAddSub(d, vx, vy, CODE == BuiltinOperator::SUB),
                                  d.quantRange);
                table[static_cast<size_t>(x * 256 + y)] = static_cast<uint8_t>(static_cast<T>(r));
            }
        }
    }

    Expected<BuildOutcome> Build(KernelContext& context, const Node& node) {
        const Tensor* a = context.Input(node, 0);
        const Tensor* b = context.Input(node, 1);
        const Tensor* out = context.Output(node, 0);
        if (a == nullptr || b == nullptr || out == nullptr) return FallBack("an operand is absent");
        const ElementType type = a->type;
        if ((type != ElementType::UINT8 && type != ElementType::INT8) || b->type != type ||
                out->type != type || a->isDynamic || b->isDynamic || out->isDynamic) {
            return FallBack("operands are not static 8-bit tensors of one type");
        }
        const auto& d = misc::GetOpData<BinaryOpData>(ReferenceNode(node, *this));
        plan = d.plan;
        table.assign(256 * 256, 0);
        if (type == ElementType::UINT8) {
            FillTable<uint8_t>(d);
        } else {
            FillTable<int8_t>(d);
        }
        context.AddPackedBytes(table.size());
        return RUNS_FAST;
    }

    Status Run(KernelContext& context, const Node& node) {
        const auto* a = static_cast<const uint8_t*>(context.Input(node, 0)->data);
        const auto* b = static_cast<const uint8_t*>(context.Input(node, 1)->data);
        auto* out = static_cast<uint8_t*>(context.Output(node, 0)->data);
        const uint8_t* t = table.data();
        auto lookup = [t](uint8_t x, uint8_t y) { return t[(static_cast<size_t>(x) << 8) | y]; };
        using Kind = BroadcastPlan::Kind;
        // In place only as the same buffer (element i written after it is read).
        const bool separate = (out == a || !detail::Overlaps(out, plan.size, a, plan.sizeA)) &&
                (out == b || !detail::Overlaps(out, plan.size, b, plan.sizeB));
        if (plan.kind == Kind::GENERAL || plan.size < 2 * PARALLEL_CHUNK || !separate ||
                context.ThreadCount() <= 1) {
            BroadcastApply(plan, a, b, out, lookup);
            return Status::Ok();
        }
        // Element i reads only element i of a full-size input (or the single value of a
        // broadcast one, read first), so disjoint ranges run independently, in place too.
        const uint8_t scalarA = a[0], scalarB = b[0];
        ParallelFor(
                context.ThreadPool(), plan.size, PARALLEL_CHUNK, [&](int64_t begin, int64_t end) {
                    uint8_t* o = out + begin;
                    const int64_t n = end - begin;
                    switch (plan.kind) {
                        case Kind::SAME:
                            for (int64_t i = 0; i < n; ++i)
                                o[i] = lookup(a[begin + i], b[begin + i]);
                            break;
                        case Kind::SCALAR_A:
                            for (int64_t i = 0; i < n; ++i) o[i] = lookup(scalarA, b[begin + i]);
                            break;
                        case Kind::SCALAR_B:
                            for (int64_t i = 0; i < n; ++i) o[i] = lookup(a[begin + i], scalarB);
                            break;
                        case Kind::GENERAL:
                            break;
                    }
                });
        return Status::Ok();
    }
};

}  // namespace

const KernelRegistration* QuantizedAddNode() {
    return FastNodeRegistration<QuantizedBinaryNode<BuiltinOperator::ADD>,
            BuiltinOperator::ADD>::Get("ADD");
}

const KernelRegistration* QuantizedSubNode() {
    return FastNodeRegistration<QuantizedBinaryNode<BuiltinOperator::SUB>,
            BuiltinOperator::SUB>::Get("SUB");
}

const KernelRegistration* QuantizedMulNode() {
    return FastNodeRegistration<QuantizedBinaryNode<BuiltinOperator::MUL>,
            BuiltinOperator::MUL>::Get("MUL");
}

}  // namespace engine::tflite::fast
