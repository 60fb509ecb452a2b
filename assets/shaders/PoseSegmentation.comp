// Person mask of the pose landmark model.
// LabelToTex: sigmoid of each crop value (buffer rows top to bottom, channel 0), smoothed by a
// bilateral filter (spatial sigma _SigmaTexel in normalised texels, colour sigma _SigmaColor,
// _Radius taps of _Step texels each way), into the crop-sized label texture (rows bottom up).
// TransformToCameraMask: per pixel of the _CropWidth x _CropHeight mask, the label value at
// _CropMatrix x (normalised picture point), 0 outside the crop; the value goes to all channels.
#kernel LabelToTex 8 8 1
#kernel TransformToCameraMask 8 8 1
uniform int _Width;
uniform int _Height;
uniform int _Channels;
uniform float _SigmaColor;
uniform float _SigmaTexel;
uniform int _Radius;
uniform int _Step;
uniform int _CropWidth;
uniform int _CropHeight;
uniform mat4 _CropMatrix;

#ifdef KERNEL_LabelToTex
layout(std430) buffer _LabelBuffer { float labels[]; };
layout(rgba8) uniform writeonly highp image2D _OutputTexture;

float Mask(ivec2 texel) {
    ivec2 p = clamp(texel, ivec2(0), ivec2(_Width - 1, _Height - 1));
    int row = _Height - 1 - p.y;
    float value = labels[(row * _Width + p.x) * _Channels];
    return 1.0 / (1.0 + exp(-clamp(value, -80.0, 80.0)));
}

void LabelToTex() {
    ivec2 id = ivec2(gl_GlobalInvocationID.xy);
    if (id.x >= _Width || id.y >= _Height) return;
    float center = Mask(id);
    float texelSize = 1.0 / float(max(_Width, _Height));
    float sigmaTexel = max(_SigmaTexel, 1e-6);
    float sigmaColor = max(_SigmaColor, 1e-6);
    float sum = 0.0;
    float weights = 0.0;
    for (int dy = -_Radius; dy <= _Radius; ++dy) {
        for (int dx = -_Radius; dx <= _Radius; ++dx) {
            ivec2 offset = ivec2(dx, dy) * _Step;
            float value = Mask(id + offset);
            vec2 d = vec2(offset) * texelSize / sigmaTexel;
            float c = (value - center) / sigmaColor;
            float w = exp(-0.5 * dot(d, d) - 0.5 * c * c);
            sum += value * w;
            weights += w;
        }
    }
    float m = sum / weights;
    imageStore(_OutputTexture, id, vec4(m, m, m, m));
}
#endif

#ifdef KERNEL_TransformToCameraMask
uniform sampler2D _InputTexture;
layout(rgba8) uniform writeonly highp image2D _OutputTexture;

void TransformToCameraMask() {
    ivec2 id = ivec2(gl_GlobalInvocationID.xy);
    if (id.x >= _CropWidth || id.y >= _CropHeight) return;
    vec2 uv = (vec2(id) + 0.5) / vec2(_CropWidth, _CropHeight);
    vec2 crop = (_CropMatrix * vec4(uv, 0.0, 1.0)).xy;
    float m = 0.0;
    if (all(greaterThanEqual(crop, vec2(0.0))) && all(lessThanEqual(crop, vec2(1.0)))) {
        m = textureLod(_InputTexture, crop, 0.0).r;
    }
    imageStore(_OutputTexture, id, vec4(m, m, m, m));
}
#endif
