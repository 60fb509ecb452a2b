// Copies a picture into a tensor [row][column][channel], row 0 = the picture's top row.
// ToFloat writes texel value * _Scale + _Offset (texel values are byte / 255 for 8-bit
// pictures); ToUInt8 and ToInt32 write the byte values 0 ... 255. _Channels is 1 ... 4 (red,
// green, blue, alpha in that order).
#kernel ToFloat 8 8 1
#kernel ToUInt8 64 1 1
#kernel ToInt32 8 8 1
uniform sampler2D _InputTexture;
uniform int _Width;
uniform int _Height;
uniform int _Channels;
uniform int _RowWords;
uniform float _Scale;
uniform float _Offset;

#ifdef KERNEL_ToFloat
layout(std430) buffer _Tensor { float tensorData[]; };
#elif defined(KERNEL_ToInt32)
layout(std430) buffer _Tensor { int tensorData[]; };
#else
layout(std430) buffer _Tensor { uint tensorData[]; };
#endif

vec4 Texel(int column, int row) {
    return texelFetch(_InputTexture, ivec2(column, _Height - 1 - row), 0);
}

uint ByteValue(float value) { return uint(clamp(floor(value * 255.0 + 0.5), 0.0, 255.0)); }

#ifdef KERNEL_ToFloat
void ToFloat() {
    ivec2 id = ivec2(gl_GlobalInvocationID.xy);
    if (id.x >= _Width || id.y >= _Height) return;
    vec4 texel = Texel(id.x, id.y);
    int base = (id.y * _Width + id.x) * _Channels;
    for (int c = 0; c < _Channels; ++c) tensorData[base + c] = texel[c] * _Scale + _Offset;
}
#endif

#ifdef KERNEL_ToInt32
void ToInt32() {
    ivec2 id = ivec2(gl_GlobalInvocationID.xy);
    if (id.x >= _Width || id.y >= _Height) return;
    vec4 texel = Texel(id.x, id.y);
    int base = (id.y * _Width + id.x) * _Channels;
    for (int c = 0; c < _Channels; ++c) tensorData[base + c] = int(ByteValue(texel[c]));
}
#endif

#ifdef KERNEL_ToUInt8
// One invocation packs four consecutive tensor bytes into one word (little-endian).
void ToUInt8() {
    int word = int(gl_GlobalInvocationID.x) + int(gl_GlobalInvocationID.y) * _RowWords;
    int total = _Width * _Height * _Channels;
    if (word * 4 >= total) return;
    uint word32 = 0u;
    for (int k = 0; k < 4; ++k) {
        int element = word * 4 + k;
        if (element >= total) break;
        int pixel = element / _Channels;
        int channel = element - pixel * _Channels;
        vec4 texel = Texel(pixel % _Width, pixel / _Width);
        word32 |= ByteValue(texel[channel]) << uint(8 * k);
    }
    tensorData[word] = word32;
}
#endif
