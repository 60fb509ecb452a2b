// Result picture of the GPU-bound segmentation demo, 4 floats per pixel.
// ToTexture: the background and person scores of LabelBuffer (TensorWidth x TensorHeight
// cells, rows top to bottom, the first two of 4 floats per pixel) through a softmax, the
// nearest cell per texel; the person probability shows in Result (Width x Height, rows bottom
// up) as white over black; 8 x 8 groups.
#kernel ToTexture 8 8 1
uniform int Width;
uniform int Height;
uniform int TensorWidth;
uniform int TensorHeight;

layout(rgba8) uniform writeonly highp image2D Result;
layout(std430) buffer LabelBuffer { float values[]; };

void ToTexture() {
    ivec2 id = ivec2(gl_GlobalInvocationID.xy);
    if (id.x >= Width || id.y >= Height) return;
    int row = (Height - 1 - id.y) * TensorHeight / Height;
    int base = (row * TensorWidth + id.x * TensorWidth / Width) * 4;
    float person = 1.0 / (1.0 + exp(values[base] - values[base + 1]));
    imageStore(Result, id, vec4(vec3(person), 1.0));
}
