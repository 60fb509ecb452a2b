// Lit surface: base colour times texture, Lambert diffuse with a Blinn-Phong highlight.
#shader Standard
uniform sampler2D _MainTex;
uniform vec4 _MainTex_ST;
uniform vec4 _Color;
uniform float _Glossiness;
#stage vertex
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;
out vec3 v_normal;
out vec3 v_world;
out vec2 v_uv;
void main() {
    vec4 world = _ObjectToWorld * vec4(a_position, 1.0);
    v_world = world.xyz;
    v_normal = transpose(inverse(mat3(_ObjectToWorld))) * a_normal;
    v_uv = a_uv * _MainTex_ST.xy + _MainTex_ST.zw;
    gl_Position = _MatrixVP * world;
}
#stage fragment
in vec3 v_normal;
in vec3 v_world;
in vec2 v_uv;
out vec4 fragColor;
void main() {
    vec4 albedo = texture(_MainTex, v_uv) * _Color;
    vec3 n = normalize(v_normal);
    vec3 l = -normalize(_LightDirection.xyz);
    vec3 v = normalize(_CameraPosition.xyz - v_world);
    float diffuse = max(dot(n, l), 0.0);
    float shininess = mix(4.0, 128.0, clamp(_Glossiness, 0.0, 1.0));
    float specular = diffuse > 0.0 ? pow(max(dot(n, normalize(l + v)), 0.0), shininess) : 0.0;
    vec3 color = albedo.rgb * (_AmbientColor.rgb + _LightColor.rgb * diffuse) +
            _LightColor.rgb * specular * _Glossiness * 0.5;
    fragColor = vec4(color, albedo.a);
}
