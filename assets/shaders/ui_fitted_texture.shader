// UI: a picture fitted into a region as a model input sees it: texture times vertex colour, and
// black where the texture coordinates leave the picture (the bars of a fitted aspect).
#shader UI/FittedTexture
#blend alpha
#depth off
#cull off
uniform sampler2D _MainTex;
uniform vec4 _Color;
#stage vertex
layout(location = 0) in vec3 a_position;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec4 a_color;
out vec2 v_uv;
out vec4 v_color;
void main() {
    v_uv = a_uv;
    v_color = a_color * _Color;
    gl_Position = _MatrixMVP * vec4(a_position, 1.0);
}
#stage fragment
in vec2 v_uv;
in vec4 v_color;
out vec4 fragColor;
void main() {
    bool inside = all(greaterThanEqual(v_uv, vec2(0.0))) && all(lessThanEqual(v_uv, vec2(1.0)));
    fragColor = inside ? texture(_MainTex, v_uv) * v_color : vec4(0.0, 0.0, 0.0, v_color.a);
}
