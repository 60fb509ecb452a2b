// Enlarged picture of the super-resolution model.
// TensorToImage: Channels floats per pixel of InputBuffer (rows top to bottom, values
// 0 ... 255; one or two channels show grey) into OutputImage (rows bottom up, alpha 1);
// 8 x 8 groups.
#kernel TensorToImage 8 8 1
uniform int Width;
uniform int Height;
uniform int Channels;

layout(rgba8) uniform writeonly highp image2D OutputImage;
layout(std430) buffer InputBuffer { float values[]; };

void TensorToImage() {
    ivec2 id = ivec2(gl_GlobalInvocationID.xy);
    if (id.x >= Width || id.y >= Height) return;
    int base = ((Height - 1 - id.y) * Width + id.x) * Channels;
    vec3 rgb;
    for (int c = 0; c < 3; ++c) rgb[c] = values[base + min(c, Channels - 1)];
    imageStore(OutputImage, id, vec4(clamp(rgb / 255.0, 0.0, 1.0), 1.0));
}
