// Label picture of the semantic segmentation model.
// Init: clears Result (Width x Height) to opaque black; dispatched once with one group per
// texel. LabelToTex: per texel the class of the highest of the 21 scores in LabelBuffer (rows
// top to bottom, the first among equal scores) and its ColorTable colour, into Result (rows
// bottom up); 16 x 16 groups, so that the fixed 32 x 32 dispatch covers up to 512 x 512.
#kernel Init 1 1 1
#kernel LabelToTex 16 16 1
uniform int Width;
uniform int Height;

layout(rgba8) uniform writeonly highp image2D Result;

#ifdef KERNEL_Init
void Init() {
    ivec2 id = ivec2(gl_GlobalInvocationID.xy);
    if (id.x >= Width || id.y >= Height) return;
    imageStore(Result, id, vec4(0.0, 0.0, 0.0, 1.0));
}
#endif

#ifdef KERNEL_LabelToTex
layout(std430) buffer LabelBuffer { float labels[]; };
layout(std430) buffer ColorTable { vec4 colors[]; };

void LabelToTex() {
    ivec2 id = ivec2(gl_GlobalInvocationID.xy);
    if (id.x >= Width || id.y >= Height) return;
    int base = ((Height - 1 - id.y) * Width + id.x) * 21;
    int best = 0;
    for (int c = 1; c < 21; ++c) {
        if (labels[base + c] > labels[base + best]) best = c;
    }
    imageStore(Result, id, colors[best]);
}
#endif
