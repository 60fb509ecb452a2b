// Person mask of the selfie segmentation model.
// LabelToTex: per texel the person probability from LabelBuffer (rows top to bottom,
// Channels floats per pixel: 1 = the probability itself, 2 = background and person scores,
// taken through a softmax) into OutputTexture (rows bottom up, the value in every channel).
// BilateralFilter: InputTexture smoothed by an edge-preserving filter (spatial sigma
// sigmaTexel in texture units, colour sigma sigmaColor, radius taps of step texels each way)
// into OutputTexture. Both 8 x 8 groups.
#kernel LabelToTex 8 8 1
#kernel BilateralFilter 8 8 1
uniform int Width;
uniform int Height;
uniform int Channels;
uniform float sigmaColor;
uniform float sigmaTexel;
uniform int step;
uniform int radius;

layout(rgba8) uniform writeonly highp image2D OutputTexture;

#ifdef KERNEL_LabelToTex
layout(std430) buffer LabelBuffer { float labels[]; };

void LabelToTex() {
    ivec2 id = ivec2(gl_GlobalInvocationID.xy);
    if (id.x >= Width || id.y >= Height) return;
    int base = ((Height - 1 - id.y) * Width + id.x) * Channels;
    float m = Channels == 1
            ? clamp(labels[base], 0.0, 1.0)
            : 1.0 / (1.0 + exp(clamp(labels[base] - labels[base + 1], -80.0, 80.0)));
    imageStore(OutputTexture, id, vec4(m, m, m, m));
}
#endif

#ifdef KERNEL_BilateralFilter
uniform sampler2D InputTexture;

void BilateralFilter() {
    ivec2 id = ivec2(gl_GlobalInvocationID.xy);
    if (id.x >= Width || id.y >= Height) return;
    ivec2 last = ivec2(Width - 1, Height - 1);
    float center = texelFetch(InputTexture, id, 0).r;
    float texelSize = 1.0 / float(max(Width, Height));
    float spatial = 2.0 * max(sigmaTexel * sigmaTexel, 1e-12);
    float range = 2.0 * max(sigmaColor * sigmaColor, 1e-12);
    float sum = 0.0;
    float weights = 0.0;
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            ivec2 offset = ivec2(dx, dy) * step;
            float value = texelFetch(InputTexture, clamp(id + offset, ivec2(0), last), 0).r;
            vec2 d = vec2(offset) * texelSize;
            float w = exp(-dot(d, d) / spatial - (value - center) * (value - center) / range);
            sum += value * w;
            weights += w;
        }
    }
    float m = sum / weights;
    imageStore(OutputTexture, id, vec4(m, m, m, m));
}
#endif
