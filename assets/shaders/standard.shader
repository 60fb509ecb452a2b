// Lit surface: base colour times texture, Lambert diffuse with a Blinn-Phong highlight.
// Skinned meshes are posed on the GPU: each vertex blends up to four joint matrices.
#shader Standard
uniform sampler2D _MainTex;
uniform vec4 _MainTex_ST;
uniform vec4 _Color;
uniform float _Glossiness;
#stage vertex
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;
layout(location = 4) in vec4 a_joints;
layout(location = 5) in vec4 a_weights;
// Bind space to object space per joint; 64 = MAX_SKIN_JOINTS. 0 joints: no skinning.
uniform mat4 _JointMatrices[64];
uniform int _JointCount;
out vec3 v_normal;
out vec3 v_world;
out vec2 v_uv;
mat4 SkinMatrix() {
    mat4 skin = mat4(0.0);
    float total = 0.0;
    for (int i = 0; i < 4; ++i) {
        int joint = int(a_joints[i] + 0.5);
        if (a_weights[i] > 0.0 && joint < _JointCount) {
            skin += _JointMatrices[joint] * a_weights[i];
            total += a_weights[i];
        }
    }
    // Weights that do not sum to one are normalised; none at all leave the bind pose.
    return total > 0.0 ? skin / total : mat4(1.0);
}
void main() {
    mat4 objectToWorld = _JointCount > 0 ? _ObjectToWorld * SkinMatrix() : _ObjectToWorld;
    vec4 world = objectToWorld * vec4(a_position, 1.0);
    v_world = world.xyz;
    v_normal = transpose(inverse(mat3(objectToWorld))) * a_normal;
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
