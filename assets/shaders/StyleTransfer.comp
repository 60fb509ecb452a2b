// Stylized picture of the style transfer model.
// TensorToTexture: three floats per pixel of InputTensor (rows top to bottom, values 0 ... 1)
// into OutputTexture (rows bottom up, alpha 1); 8 x 8 groups.
#kernel TensorToTexture 8 8 1
uniform int Width;
uniform int Height;

layout(rgba32f) uniform writeonly highp image2D OutputTexture;
layout(std430) buffer InputTensor { float values[]; };

void TensorToTexture() {
    ivec2 id = ivec2(gl_GlobalInvocationID.xy);
    if (id.x >= Width || id.y >= Height) return;
    int base = ((Height - 1 - id.y) * Width + id.x) * 3;
    vec3 rgb = clamp(vec3(values[base], values[base + 1], values[base + 2]), 0.0, 1.0);
    imageStore(OutputTexture, id, vec4(rgb, 1.0));
}
