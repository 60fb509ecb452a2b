// Unlit texture times colour, blended over what is drawn, nearest surface first: a textured
// overlay such as the face mesh over the camera picture.
#shader Unlit/Transparent
#blend alpha
#depth on
#cull off
uniform sampler2D _MainTex;
uniform vec4 _MainTex_ST;
uniform vec4 _Color;
#stage vertex
layout(location = 0) in vec3 a_position;
layout(location = 2) in vec2 a_uv;
out vec2 v_uv;
void main() {
    v_uv = a_uv * _MainTex_ST.xy + _MainTex_ST.zw;
    gl_Position = _MatrixMVP * vec4(a_position, 1.0);
}
#stage fragment
in vec2 v_uv;
out vec4 fragColor;
void main() { fragColor = texture(_MainTex, v_uv) * _Color; }
