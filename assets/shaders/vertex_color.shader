// Vertex colour times colour, blended over what is drawn, for overlays (primitive drawer).
#shader Internal/VertexColor
#blend alpha
#depth off
#cull off
uniform vec4 _Color;
#stage vertex
layout(location = 0) in vec3 a_position;
layout(location = 3) in vec4 a_color;
out vec4 v_color;
void main() {
    v_color = a_color * _Color;
    gl_Position = _MatrixMVP * vec4(a_position, 1.0);
}
#stage fragment
in vec4 v_color;
out vec4 fragColor;
void main() { fragColor = v_color; }
