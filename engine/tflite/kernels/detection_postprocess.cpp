// "TFLite_Detection_PostProcess": decodes SSD box encodings against anchors and selects
// detections with fast (per-anchor best classes) or regular (per-class) non-maximum suppression.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <flatbuffers/flexbuffers.h>

#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/op_data.h"

namespace engine::tflite {
namespace {

// Turns raw detector outputs into a fixed number of result slots plus a count. Prepare parses and
// checks the custom options, derives counts from the input shapes, and reserves one scratch block
// whose layout is kept in OpData. Eval maps that block to typed arrays, zeroes the slots, decodes
// the boxes and then runs one of two selection paths. Both paths call the same greedy suppression
// routine, which reads the decoded boxes from scratch, so decoding has to come first. Inputs are
// read through a small adapter that hides whether they are float or quantized.
struct DetectionOptions {
    int maxDetections = 0;
    int maxClassesPerDetection = 0;
    // Consulted only when useRegularNms is set; the fast path uses maxClassesPerDetection instead.
    int detectionsPerClass = 100;
    bool useRegularNms = false;
    float scoreThreshold = 0.0f;
    float iouThreshold = 0.0f;
    int numClasses = 0;
    // The four scales are divisors in DecodeBoxes, which is why CheckOptions refuses zero.
    float yScale = 0.0f;
    float xScale = 0.0f;
    float hScale = 0.0f;
    float wScale = 0.0f;
};

// Corner form of a decoded box. Once DecodeBoxes succeeds, ymin <= ymax and xmin <= xmax hold for
// every anchor.
struct Box {
    float ymin = 0.0f;
    float xmin = 0.0f;
    float ymax = 0.0f;
    float xmax = 0.0f;
};

// One detection of the regular-NMS running list.
struct Detection {
    float score = 0.0f;
    int anchor = 0;
    int classIndex = 0;
};

// Reads element i of a float32, uint8 or int8 input as float ((q - zp) * scale when quantized).
struct ValueReader {
    // MakeReader sets one of these three pointers, and operator[] picks the branch by testing
    // which one is not null.
    const float* f = nullptr;
    const uint8_t* u8 = nullptr;
    const int8_t* i8 = nullptr;
    float scale = 1.0f;
    int32_t zeroPoint = 0;

    float operator[](int64_t i) const {
        if (f != nullptr) return f[i];
        // Both 8-bit types widen to int32 before the zero point is subtracted, so the difference
        // may be negative. With zeroPoint 128 and scale 0.5, a stored 130 reads as 1.0.
        const int32_t q = u8 != nullptr ? u8[i] : i8[i];
        return static_cast<float>(q - zeroPoint) * scale;
    }
};

// The default branch treats the tensor as int8. That holds because Prepare has already limited
// inputs to float32, uint8 and int8. The reader borrows the tensor's data and owns nothing.
ValueReader MakeReader(const Tensor& t) {
    ValueReader r;
    switch (t.type) {
        case ElementType::FLOAT32:
            r.f = t.Data<float>();
            break;
        case ElementType::UINT8:
            r.u8 = t.Data<uint8_t>();
            break;
        default:
            r.i8 = t.Data<int8_t>();
            break;
    }
    if (t.type != ElementType::FLOAT32) {
        r.scale = t.quantization.Scale();
        r.zeroPoint = t.quantization.ZeroPoint();
    }
    return r;
}

// Byte offsets of the per-invoke scratch arrays inside one block.
struct ScratchLayout {
    size_t boxes = 0;            // Box[A]
    size_t candidateScores = 0;  // float[A]
    size_t candidates = 0;       // int[A]
    size_t order = 0;            // int[A]
    // Indexed by rank in the sorted order, not by anchor or candidate position.
    size_t active = 0;           // uint8[A]
    size_t columnScores = 0;     // float[A]
    size_t topClasses = 0;       // int[A * K]
    size_t topScores = 0;        // float[A * K]
    size_t selected = 0;         // int[max(maxDetections, detectionsPerClass)]
    // Two equal halves: the running list and the buffer it is merged into.
    size_t detections = 0;       // Detection[2 * (maxDetections + detectionsPerClass)]
    size_t total = 0;
};

// Result of Prepare that Eval reads without changing. Its counts define both the scratch offsets
// and the output shapes, so they must stay in step with each other.
struct OpData {
    DetectionOptions options;
    int anchors = 0;
    int boxCoords = 0;     // values per box encoding (>= 4)
    int classColumns = 0;  // num_classes + label offset
    // 1 when the score tensor has one extra leading column, which is skipped; otherwise 0.
    int labelOffset = 0;
    int topK = 0;  // classes reported per detection (fast NMS)
    // Capacity of the outputs, not the number of detections found; Eval reports the latter
    // separately.
    int outputSlots = 0;
    ScratchLayout layout;
    int scratchId = -1;
};

// Typed views into the scratch block, rebuilt on each Eval from the offsets in ScratchLayout. The
// member order must match the initializer in ScratchArrays.
struct Scratch {
    Box* boxes;
    float* candidateScores;
    int* candidates;
    int* order;
    uint8_t* active;
    float* columnScores;
    int* topClasses;
    float* topScores;
    int* selected;
    Detection* detections;
};

// Reads the options map without judging the values; CheckOptions does that afterwards. Returns an
// error when the buffer is empty, malformed or not a map.
Expected<DetectionOptions> ParseOptions(const Node& node) {
    const std::span<const uint8_t> bytes = node.customOptions;
    if (bytes.empty()) return NodeError(node, "prepare", "custom options are missing");
    std::vector<uint8_t> reuse;
    // Verification has to precede GetRoot, since FlexBuffer accessors follow offsets stored in the
    // data without bounds checks of their own.
    if (!flexbuffers::VerifyBuffer(bytes.data(), bytes.size(), &reuse)) {
        return NodeError(node, "prepare", "custom options are not a valid FlexBuffer");
    }
    const flexbuffers::Reference root = flexbuffers::GetRoot(bytes.data(), bytes.size());
    if (!root.IsMap()) return NodeError(node, "prepare", "custom options are not a FlexBuffer map");
    const flexbuffers::Map map = root.AsMap();
    DetectionOptions o;
    // A missing key yields a null reference, which is where the fallback applies.
    auto readInt = [&](const char* key, int fallback) {
        const flexbuffers::Reference v = map[key];
        return v.IsNull() ? fallback : static_cast<int>(v.AsInt32());
    };
    // A missing key reads as 0. For the box scales and the IoU threshold CheckOptions then rejects
    // the node, while a missing score threshold is accepted as 0.
    auto readFloat = [&](const char* key) { return map[key].AsFloat(); };
    o.maxDetections = readInt("max_detections", 0);
    o.maxClassesPerDetection = readInt("max_classes_per_detection", 0);
    o.detectionsPerClass = readInt("detections_per_class", 100);
    o.useRegularNms = map["use_regular_nms"].AsBool();
    o.scoreThreshold = readFloat("nms_score_threshold");
    o.iouThreshold = readFloat("nms_iou_threshold");
    o.numClasses = readInt("num_classes", 0);
    o.yScale = readFloat("y_scale");
    o.xScale = readFloat("x_scale");
    o.hScale = readFloat("h_scale");
    o.wScale = readFloat("w_scale");
    return o;
}

// Quantized inputs must carry parameters, because MakeReader takes a scale and zero point from
// them.
bool IsSupportedInput(const Tensor& t) {
    if (t.type == ElementType::FLOAT32) return true;
    return (t.type == ElementType::UINT8 || t.type == ElementType::INT8) && t.IsQuantized();
}

// Generous caps so a hostile file cannot ask for absurd scratch or outputs.
constexpr int MAX_DETECTIONS_CAP = 1 << 16;
constexpr int MAX_CLASSES_CAP = 1 << 16;

// Runs before PlanShapes and PlanScratch, which multiply these limits and need them positive and
// bounded.
Status CheckOptions(const Node& node, const DetectionOptions& o) {
    TFLITE_ENSURE(node, o.numClasses > 0 && o.numClasses <= MAX_CLASSES_CAP,
            "num_classes must be positive");
    TFLITE_ENSURE(node, o.maxDetections > 0 && o.maxDetections <= MAX_DETECTIONS_CAP,
            "max_detections must be positive");
    // Written as a positive range test so that NaN fails it too.
    TFLITE_ENSURE(node, o.iouThreshold > 0.0f && o.iouThreshold <= 1.0f,
            "nms_iou_threshold must be in (0, 1]");
    TFLITE_ENSURE(node, std::isfinite(o.scoreThreshold), "nms_score_threshold must be finite");
    for (float scale : {o.yScale, o.xScale, o.hScale, o.wScale}) {
        TFLITE_ENSURE(node, scale != 0.0f && std::isfinite(scale),
                "y_scale, x_scale, h_scale and w_scale must be finite and non-zero");
    }
    // Only the limit belonging to the chosen mode is checked, so the other may hold any value and
    // must not be used for sizing.
    if (o.useRegularNms) {
        TFLITE_ENSURE(node, o.detectionsPerClass > 0 && o.detectionsPerClass <= MAX_DETECTIONS_CAP,
                "detections_per_class must be positive");
    } else {
        TFLITE_ENSURE(node,
                o.maxClassesPerDetection > 0 && o.maxClassesPerDetection <= MAX_CLASSES_CAP,
                "max_classes_per_detection must be positive");
    }
    return Status::Ok();
}

// Anchor, box and class counts from the input shapes, and the output slots they fill.
Status PlanShapes(const Node& node, const Tensor& boxes, const Tensor& scores,
        const Tensor& anchors, OpData& d) {
    const DetectionOptions& o = d.options;
    if (boxes.Rank() != 3 || boxes.Dim(0) != 1 || boxes.Dim(2) < 4 || anchors.Rank() != 2 ||
            anchors.Dim(1) != 4 || anchors.Dim(0) != boxes.Dim(1) || scores.Rank() != 3 ||
            scores.Dim(0) != 1 || scores.Dim(1) != boxes.Dim(1)) {
        return NodeError(node, "prepare",
                "boxes " + boxes.shape.ToString() + ", scores " + scores.shape.ToString() +
                        " and anchors " + anchors.shape.ToString() +
                        " must be [1,A,>=4], [1,A,C] and [A,4]");
    }
    d.anchors = boxes.Dim(1);
    d.boxCoords = boxes.Dim(2);
    d.classColumns = scores.Dim(2);
    // With 91 columns and 90 classes the offset is 1, so class 0 reads column 1. With 90 columns
    // it is 0.
    d.labelOffset = d.classColumns - o.numClasses;
    if (d.labelOffset != 0 && d.labelOffset != 1) {
        return NodeError(node, "prepare",
                "scores have " + std::to_string(d.classColumns) + " columns for " +
                        std::to_string(o.numClasses) +
                        " classes; expected num_classes or num_classes + 1");
    }
    // An anchor cannot report more classes than exist, hence the minimum. In regular mode each
    // detection has a single class.
    d.topK = o.useRegularNms ? 1 : std::min(o.maxClassesPerDetection, o.numClasses);
    // Computed in 64 bits, as two limits of 65536 would overflow int. The output size follows the
    // option rather than topK: with 10 detections, 3 classes per detection and numClasses 1, there
    // are 30 slots but at most 10 are filled.
    const int64_t slots = static_cast<int64_t>(o.maxDetections) *
            (o.useRegularNms ? 1 : o.maxClassesPerDetection);
    TFLITE_ENSURE(node, slots <= MAX_DETECTIONS_CAP, "too many output detections");
    d.outputSlots = static_cast<int>(slots);
    return Status::Ok();
}

// Scratch layout, every array 16-byte aligned.
void PlanScratch(OpData& d) {
    const DetectionOptions& o = d.options;
    // Hands out the current end of the block and advances it by the size rounded up to 16, so 20
    // bytes take 32. It adds to layout.total, which must therefore start at 0.
    auto place = [&](size_t bytes) {
        const size_t at = d.layout.total;
        d.layout.total += (bytes + 15) / 16 * 16;
        return at;
    };
    const auto a = static_cast<size_t>(d.anchors);
    // detectionsPerClass is unchecked in fast mode, so it counts as 0 there. The larger limit is
    // used because the selected array serves whichever mode runs.
    const int listLimit = std::max(o.maxDetections, o.useRegularNms ? o.detectionsPerClass : 0);
    d.layout.boxes = place(a * sizeof(Box));
    d.layout.candidateScores = place(a * sizeof(float));
    d.layout.candidates = place(a * sizeof(int));
    d.layout.order = place(a * sizeof(int));
    d.layout.active = place(a);
    d.layout.columnScores = place(a * sizeof(float));
    d.layout.topClasses = place(a * d.topK * sizeof(int));
    d.layout.topScores = place(a * d.topK * sizeof(float));
    d.layout.selected = place(static_cast<size_t>(listLimit) * sizeof(int));
    // Each half has room for a full running list plus one class's survivors. With maxDetections 10
    // and detectionsPerClass 100 that is 110 records per half, 220 in total.
    d.layout.detections =
            place(static_cast<size_t>(2 * (o.maxDetections + listLimit)) * sizeof(Detection));
}

Status Prepare(KernelContext& context, const Node& node) {
    auto& d = misc::GetOpData<OpData>(node);
    // Clears what an earlier Prepare left; otherwise PlanScratch would keep growing the old layout
    // total.
    d = OpData{};
    TFLITE_ENSURE(node, node.inputs.size() == 3 && node.outputs.size() == 4,
            "expects 3 inputs (boxes, scores, anchors) and 4 outputs");
    ASSIGN_OR_RETURN(d.options, ParseOptions(node));
    const Tensor* boxes = context.Input(node, 0);
    const Tensor* scores = context.Input(node, 1);
    const Tensor* anchors = context.Input(node, 2);
    TFLITE_ENSURE(node, boxes != nullptr && scores != nullptr && anchors != nullptr,
            "boxes, scores and anchors are required");
    for (int i = 0; i < 4; ++i) {
        const Tensor* out = context.Output(node, i);
        TFLITE_ENSURE(node, out != nullptr && out->type == ElementType::FLOAT32,
                "outputs must be float32");
    }
    TFLITE_ENSURE(node,
            IsSupportedInput(*boxes) && IsSupportedInput(*scores) && IsSupportedInput(*anchors),
            "inputs must be float32 or quantized uint8/int8");
    // The order is fixed: checked options feed the shape plan, whose counts feed the scratch plan.
    RETURN_IF_ERROR(CheckOptions(node, d.options));
    RETURN_IF_ERROR(PlanShapes(node, *boxes, *scores, *anchors, d));
    PlanScratch(d);
    ASSIGN_OR_RETURN(d.scratchId, context.RequestScratch(std::max<size_t>(16, d.layout.total)));

    // Output shapes depend only on options, not on how many detections a run finds, so they can be
    // set here once.
    RETURN_IF_ERROR(context.ResizeOutput(node.outputs[0], Shape{1, d.outputSlots, 4}));
    RETURN_IF_ERROR(context.ResizeOutput(node.outputs[1], Shape{1, d.outputSlots}));
    RETURN_IF_ERROR(context.ResizeOutput(node.outputs[2], Shape{1, d.outputSlots}));
    return context.ResizeOutput(node.outputs[3], Shape{1});
}

// Overlap area divided by combined area. For (ymin, xmin, ymax, xmax) boxes (0,0,2,2) and
// (1,0,3,2) the overlap is 2, so the result is 2 / (4 + 4 - 2) = 0.33.
float IntersectionOverUnion(const Box& a, const Box& b) {
    const float areaA = (a.ymax - a.ymin) * (a.xmax - a.xmin);
    const float areaB = (b.ymax - b.ymin) * (b.xmax - b.xmin);
    // Empty boxes overlap nothing, and returning here also avoids 0 / 0 when both areas are zero.
    if (areaA <= 0.0f || areaB <= 0.0f) return 0.0f;
    const float iymin = std::max(a.ymin, b.ymin);
    const float ixmin = std::max(a.xmin, b.xmin);
    const float iymax = std::min(a.ymax, b.ymax);
    const float ixmax = std::min(a.xmax, b.xmax);
    // Each side is clamped on its own, because for boxes apart in both directions two negative
    // sides would multiply to a positive area.
    const float inter = std::max(iymax - iymin, 0.0f) * std::max(ixmax - ixmin, 0.0f);
    return inter / (areaA + areaB - inter);
}

// Greedy single-class NMS over `scores[A]`; writes up to `limit` anchors, best first, and
// returns how many. Candidates below the score threshold are dropped; ties keep anchor order.
int NonMaxSuppression(
        const OpData& d, const float* scores, int limit, const Scratch& s, int* selected) {
    int kept = 0;
    for (int a = 0; a < d.anchors; ++a) {
        // Packs the survivors to the front of the candidate arrays. The comparison is false for
        // NaN, so such scores are dropped as well.
        if (scores[a] >= d.options.scoreThreshold) {
            s.candidates[kept] = a;
            s.candidateScores[kept] = scores[a];
            ++kept;
        }
    }
    // order holds candidate positions, so reaching an anchor takes two steps,
    // candidates[order[i]]. For scores 0.3, 0.9, 0.6 and threshold 0.5, candidates is {1, 2} and
    // order stays {0, 1}.
    for (int i = 0; i < kept; ++i) s.order[i] = i;
    std::stable_sort(s.order, s.order + kept,
            [&](int l, int r) { return s.candidateScores[l] > s.candidateScores[r]; });
    // Flags are laid out by rank after sorting, so i and j below index them directly.
    std::fill(s.active, s.active + kept, uint8_t{1});
    const int maxOut = std::min(limit, kept);
    int count = 0;
    // Stops as soon as the limit is reached, which skips comparisons that could no longer change
    // the result.
    for (int i = 0; i < kept && count < maxOut; ++i) {
        if (!s.active[i]) continue;
        const int anchor = s.candidates[s.order[i]];
        selected[count++] = anchor;
        // Only lower-ranked candidates need testing, since those ahead are already selected or
        // suppressed. The comparison is strict: an overlap exactly at the threshold is kept.
        for (int j = i + 1; j < kept; ++j) {
            if (s.active[j] &&
                    IntersectionOverUnion(s.boxes[anchor], s.boxes[s.candidates[s.order[j]]]) >
                            d.options.iouThreshold) {
                s.active[j] = 0;
            }
        }
    }
    return count;
}

// Centre offsets are scaled by the anchor's size and added to its centre, while sizes are
// exponentials relative to the anchor. An anchor with centre y 0.5 and height 0.5, ty = 1, yScale
// = 10 and th = 0 gives a centre of 0.55 and a half height of 0.25, so y runs from 0.30 to 0.80.
Status DecodeBoxes(const Node& node, const OpData& d, const ValueReader& enc,
        const ValueReader& anchors, Box* boxes) {
    const DetectionOptions& o = d.options;
    for (int a = 0; a < d.anchors; ++a) {
        // Encodings may hold more than four values per anchor; the stride steps over the extras,
        // which are not read.
        const int64_t e = static_cast<int64_t>(a) * d.boxCoords;
        const double ty = enc[e], tx = enc[e + 1], th = enc[e + 2], tw = enc[e + 3];
        const double ay = anchors[a * 4], ax = anchors[a * 4 + 1];
        const double ah = anchors[a * 4 + 2], aw = anchors[a * 4 + 3];
        const double yc = ty / o.yScale * ah + ay;
        const double xc = tx / o.xScale * aw + ax;
        const double halfH = 0.5 * std::exp(th / o.hScale) * ah;
        const double halfW = 0.5 * std::exp(tw / o.wScale) * aw;
        Box& b = boxes[a];
        b.ymin = static_cast<float>(yc - halfH);
        b.xmin = static_cast<float>(xc - halfW);
        b.ymax = static_cast<float>(yc + halfH);
        b.xmax = static_cast<float>(xc + halfW);
        // The negated form also catches NaN, for which a plain ymin > ymax would be false. One bad
        // anchor fails the whole evaluation.
        if (!(b.ymin <= b.ymax) || !(b.xmin <= b.xmax)) {
            return NodeError(node, "evaluate",
                    "anchor " + std::to_string(a) + " decodes to an inverted or invalid box");
        }
    }
    return Status::Ok();
}

// The three per-slot outputs.
struct SlotOutputs {
    float* boxes;
    float* classes;
    float* scores;

    // The slot must be below outputSlots. Both selection paths guarantee this through their
    // maxDetections limit.
    void Write(int slot, const Box& b, int classIndex, float score) const {
        boxes[slot * 4 + 0] = b.ymin;
        boxes[slot * 4 + 1] = b.xmin;
        boxes[slot * 4 + 2] = b.ymax;
        boxes[slot * 4 + 3] = b.xmax;
        classes[slot] = static_cast<float>(classIndex);
        scores[slot] = score;
    }
};

// Base must be the block requested in Prepare for this same layout. The initializers are
// positional, so a new array has to be added at the same place here and in Scratch.
Scratch ScratchArrays(const OpData& d, uint8_t* base) {
    return Scratch{reinterpret_cast<Box*>(base + d.layout.boxes),
            reinterpret_cast<float*>(base + d.layout.candidateScores),
            reinterpret_cast<int*>(base + d.layout.candidates),
            reinterpret_cast<int*>(base + d.layout.order), base + d.layout.active,
            reinterpret_cast<float*>(base + d.layout.columnScores),
            reinterpret_cast<int*>(base + d.layout.topClasses),
            reinterpret_cast<float*>(base + d.layout.topScores),
            reinterpret_cast<int*>(base + d.layout.selected),
            reinterpret_cast<Detection*>(base + d.layout.detections)};
}

// Scores are stored row by row per anchor, and cls counts from 0 without the skipped column.
float ClassScore(const OpData& d, const ValueReader& scores, int anchor, int cls) {
    return scores[static_cast<int64_t>(anchor) * d.classColumns + cls + d.labelOffset];
}

// Fast NMS: each anchor's K best classes (first maximum wins ties) ranked by the best; returns
// the slots filled.
int SelectPerAnchor(
        const OpData& d, const ValueReader& scores, const Scratch& s, const SlotOutputs& out) {
    const DetectionOptions& o = d.options;
    const int k = d.topK;
    // Keeps val and cls as a descending list of at most k entries by insertion. With k = 2 and
    // scores 0.2, 0.7, 0.7 it ends as classes {1, 2}: the second 0.7 displaces 0.2 but does not
    // pass the equal score before it.
    for (int a = 0; a < d.anchors; ++a) {
        int* cls = s.topClasses + static_cast<int64_t>(a) * k;
        float* val = s.topScores + static_cast<int64_t>(a) * k;
        int filled = 0;
        for (int c = 0; c < o.numClasses; ++c) {
            const float v = ClassScore(d, scores, a, c);
            if (filled == k && !(v > val[k - 1])) continue;
            // While the list is filling, a new last place is opened; once it is full, the weakest
            // entry is overwritten.
            int pos = filled < k ? filled++ : k - 1;
            while (pos > 0 && v > val[pos - 1]) {
                val[pos] = val[pos - 1];
                cls[pos] = cls[pos - 1];
                --pos;
            }
            val[pos] = v;
            cls[pos] = c;
        }
        // val[0] is always set, since numClasses and k are at least 1. The suppression thus ranks
        // each anchor by its best class alone.
        s.columnScores[a] = val[0];
    }
    const int selected = NonMaxSuppression(d, s.columnScores, o.maxDetections, s, s.selected);
    for (int n = 0; n < selected; ++n) {
        const int anchor = s.selected[n];
        // The k classes of one detection occupy adjacent slots and share a box. Only the best
        // class was compared with the score threshold, so the others may lie below it. The highest
        // slot stays in range because topK never exceeds maxClassesPerDetection.
        for (int j = 0; j < k; ++j) {
            const int64_t at = static_cast<int64_t>(anchor) * k + j;
            out.Write(n * k + j, s.boxes[anchor], s.topClasses[at], s.topScores[at]);
        }
    }
    return selected * k;
}

// Regular NMS: per-class suppression, merged into one list sorted by score; returns the slots
// filled.
int SelectPerClass(
        const OpData& d, const ValueReader& scores, const Scratch& s, const SlotOutputs& out) {
    const DetectionOptions& o = d.options;
    Detection* list = s.detections;
    // The offset equals the most entries a merge can produce: a full list plus one class's
    // selections.
    Detection* merged = s.detections + o.maxDetections + o.detectionsPerClass;
    int listSize = 0;
    for (int c = 0; c < o.numClasses; ++c) {
        // NonMaxSuppression expects one contiguous score per anchor, so the class column is
        // gathered first.
        for (int a = 0; a < d.anchors; ++a) s.columnScores[a] = ClassScore(d, scores, a, c);
        const int selected =
                NonMaxSuppression(d, s.columnScores, o.detectionsPerClass, s, s.selected);
        int total = listSize;
        std::copy(list, list + listSize, merged);
        for (int i = 0; i < selected; ++i) {
            merged[total++] = Detection{s.columnScores[s.selected[i]], s.selected[i], c};
        }
        // Stability keeps earlier classes ahead on equal scores, as they were copied in first.
        std::stable_sort(merged, merged + total,
                [](const Detection& l, const Detection& r) { return l.score > r.score; });
        // Cutting the list after each class loses nothing, since later merges only add entries and
        // cannot lift a dropped one back. With maxDetections 2, a list of 0.9, 0.6 and a new 0.7
        // becomes 0.9, 0.7.
        listSize = std::min(total, o.maxDetections);
        std::copy(merged, merged + listSize, list);
    }
    for (int i = 0; i < listSize; ++i) {
        out.Write(i, s.boxes[list[i].anchor], list[i].classIndex, list[i].score);
    }
    return listSize;
}

// Relies on Prepare for every shape, type and limit, and so checks only the decoded boxes.
Status Eval(KernelContext& context, const Node& node) {
    const auto& d = *static_cast<const OpData*>(node.userData);
    const Scratch s = ScratchArrays(d, static_cast<uint8_t*>(context.GetScratch(d.scratchId)));
    const ValueReader enc = MakeReader(*context.Input(node, 0));
    const ValueReader scores = MakeReader(*context.Input(node, 1));
    const ValueReader anchors = MakeReader(*context.Input(node, 2));
    const SlotOutputs out{context.Output(node, 0)->Data<float>(),
            context.Output(node, 1)->Data<float>(), context.Output(node, 2)->Data<float>()};
    float* countOut = context.Output(node, 3)->Data<float>();
    // Unused slots read as zero boxes of class 0 with score 0.
    std::fill(out.boxes, out.boxes + d.outputSlots * 4, 0.0f);
    std::fill(out.classes, out.classes + d.outputSlots, 0.0f);
    std::fill(out.scores, out.scores + d.outputSlots, 0.0f);
    // Decoding fills s.boxes, which both selection paths read. A failure returns before the count
    // is written.
    RETURN_IF_ERROR(DecodeBoxes(node, d, enc, anchors, s.boxes));
    const int filled = d.options.useRegularNms ? SelectPerClass(d, scores, s, out)
                                               : SelectPerAnchor(d, scores, s, out);
    // The count covers filled slots, so in fast mode it is the number of selected anchors times
    // topK, stored as a float.
    countOut[0] = static_cast<float>(filled);
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_REGISTRATION(DetectionPostProcess, "TFLite_Detection_PostProcess")

}  // namespace engine::tflite
