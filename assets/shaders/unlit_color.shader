// Unlit single colour.
#shader Unlit/Color
uniform vec4 _Color;
#stage vertex
layout(location = 0) in vec3 a_position;
void main() { gl_Position = _MatrixMVP * vec4(a_position, 1.0); }
#stage fragment
out vec4 fragColor;
void main() { fragColor = _Color; }
