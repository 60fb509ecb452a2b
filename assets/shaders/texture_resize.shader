// Draws a texture into a model input region: the unit quad goes through _VertTransform, and a
// point p of the region samples the source at p * _UVRect.xy + _UVRect.zw (black outside).
#shader Hidden/TextureResize
#depth off
#cull off
uniform sampler2D _MainTex;
uniform vec4 _UVRect;
uniform mat4 _VertTransform;
#stage vertex
layout(location = 0) in vec3 a_position;
out vec2 v_uv;
void main() {
    vec2 p = a_position.xy * 0.5 + 0.5;
    v_uv = p * _UVRect.xy + _UVRect.zw;
    vec4 q = _VertTransform * vec4(p, 0.0, 1.0);
    gl_Position = vec4(q.xy * 2.0 - 1.0, 0.0, 1.0);
}
#stage fragment
in vec2 v_uv;
out vec4 fragColor;
void main() {
    bool inside = all(greaterThanEqual(v_uv, vec2(0.0))) && all(lessThanEqual(v_uv, vec2(1.0)));
    fragColor = inside ? texture(_MainTex, v_uv) : vec4(0.0, 0.0, 0.0, 1.0);
}
