// Picture to tensor of the GPU-bound segmentation demo, 3 floats per pixel.
// ToTensor: InputTexture (Width x Height, rows bottom up) sampled at the nearest texel into
// OutputTensor (TensorWidth x TensorHeight, rows top to bottom, red, green,
// blue / 255); 8 x 8 groups.
#kernel ToTensor 8 8 1
uniform int Width;
uniform int Height;
uniform int TensorWidth;
uniform int TensorHeight;
uniform sampler2D InputTexture;

layout(std430) buffer OutputTensor { float values[]; };

void ToTensor() {
    ivec2 id = ivec2(gl_GlobalInvocationID.xy);
    if (id.x >= TensorWidth || id.y >= TensorHeight) return;
    ivec2 source = ivec2(id.x * Width / TensorWidth, Height - 1 - id.y * Height / TensorHeight);
    vec4 texel = texelFetch(InputTexture, source, 0);
    int base = (id.y * TensorWidth + id.x) * 3;
    values[base] = texel.r;
    values[base + 1] = texel.g;
    values[base + 2] = texel.b;
}
