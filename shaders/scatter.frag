// Forward scatter of the motion at half the analysis size: every texel looks
// for the motion that lands on it after k camera frame intervals (k from the
// prediction and the age of the newest frame). Where several land, the
// fastest, most confident one wins, so a moving foreground covers the
// background; where none lands, the texel keeps its own motion (w = 0).
uniform sampler2D uFinal;  // spatially filtered motion, bilinear
uniform sampler2D uState;  // arrival state, texel (0, 0)
uniform vec2 uSize;        // size of this target
uniform float uPredictMs;
uniform float uMaxK;

layout( location = 0 ) out vec4 oColor;

void main() {
    vec2 p = gl_FragCoord.xy;
    vec2 S = uSize;
    vec4 st = texelFetch(uState, ivec2(0, 0), 0);
    float k = clamp((uPredictMs + st.x) / max(st.y, 1.0), 0.0, uMaxK);

    float best = -1.0;
    vec3 bestV = vec3(0.0);
    for (int j = -8; j <= 8; ++j) {
        for (int i = -8; i <= 8; ++i) {
            vec2 n = p + vec2(float(i), float(j));
            if (n.x < 0.0 || n.y < 0.0 || n.x > S.x || n.y > S.y) continue;
            vec4 f = texture(uFinal, n / S);
            float c = clamp(f.z, 0.0, 1.0);
            // Analysis texels to texels of this half-size target.
            vec2 d = f.xy * 0.5 * k * c;
            vec2 off = n + d - p;
            if (abs(off.x) <= 0.75 && abs(off.y) <= 0.75) {
                float m = dot(f.xy, f.xy) * c;
                if (m > best) {
                    best = m;
                    bestV = f.xyz;
                }
            }
        }
    }

    vec4 outV;
    if (best < 0.0) {
        vec4 own = texture(uFinal, p / S);
        outV = vec4(own.xyz, 0.0);
    } else {
        outV = vec4(bestV, 1.0);
    }
    if (any(isnan(outV.xyz)) || any(isinf(outV.xyz))) outV = vec4(0.0, 0.0, 0.0, outV.w);
    oColor = outV;
}
