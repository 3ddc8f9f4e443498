// Spatial filter of the motion: fills and smooths each texel from confident
// neighbours in a 17 x 17 footprint (81 taps at a stride of 2), where they
// agree with it.
uniform sampler2D uFin;
uniform vec2 uSize;

layout( location = 0 ) out vec4 oColor;

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 mx = ivec2(uSize) - 1;
    vec4 own = texelFetch(uFin, p, 0);

    vec3 acc = vec3(0.0);
    float ac2 = 0.0;
    float sg = 0.0;
    for (int j = -4; j <= 4; ++j) {
        for (int i = -4; i <= 4; ++i) {
            vec4 f = texelFetch(uFin, clamp(p + 2 * ivec2(i, j), ivec2(0), mx), 0);
            float g = exp(-float(i * i + j * j) * 0.125);
            float c = clamp(f.z, 0.0, 1.0);
            if (isnan(c) || any(isnan(f.xy)) || any(isinf(f.xy))) continue;
            acc.xy += g * c * f.xy;
            acc.z += g * c;
            ac2 += g * c * c;
            sg += g;
        }
    }

    float c0 = clamp(own.z, 0.0, 1.0);
    vec2 v = own.xy;
    float c = c0;
    if (acc.z > 1.0e-4 && sg > 0.0) {
        vec2 vn = acc.xy / acc.z;
        float support = acc.z / sg;
        float cn = (ac2 / acc.z) * smoothstep(0.04, 0.20, support);
        float agree = 1.0 - smoothstep(0.25, 0.60, length(own.xy - vn) / (length(vn) + 0.5));
        c = max(c0, cn * agree);
        v = mix(own.xy, vn, agree);
    }
    if (any(isnan(v)) || any(isinf(v)) || isnan(c)) {
        v = vec2(0.0);
        c = 0.0;
    }
    oColor = vec4(v, c, 1.0);
}
