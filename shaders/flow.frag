// One linearised least-squares step of the optical flow on one pyramid level:
// the held (previous) luma is displaced by the initial vector and compared
// with the current level over a weighted 5 x 5 window. Vectors are in texels
// of this level; content moved by +v from the previous frame to the newest.
uniform sampler2D uCurPack;   // (luma, d/dx, d/dy, 1) of the current frame
uniform sampler2D uPrevLuma;  // held luma pyramid, bilinear within a level
uniform sampler2D uFlowIn;    // initial vectors (see uInitMode)
uniform sampler2D uState;     // arrival state, texel (0, 0)
uniform int uInitMode;        // 0 same level, 1 from the coarser level, 2 prior motion, 3 zero
uniform float uPriorScale;
uniform float uLevel;
uniform vec2 uSize;
uniform float uLambda;

layout( location = 0 ) out vec4 oColor;

const float kW[3] = float[3](0.4026, 0.2442, 0.0545);

bool nonFinite(vec2 v) {
    return any(isnan(v)) || any(isinf(v));
}

void main() {
    vec4 st = texelFetch(uState, ivec2(0, 0), 0);
    // A repeated camera frame has nothing new to measure.
    if (st.z < 0.5) {
        oColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec2 S = uSize;
    ivec2 maxp = ivec2(S) - 1;
    vec2 uv = (vec2(p) + 0.5) / S;

    vec2 v = vec2(0.0);
    if (uInitMode == 0) {
        v = texelFetch(uFlowIn, p, 0).xy;
    } else if (uInitMode == 1) {
        v = 2.0 * texture(uFlowIn, uv).xy;
    } else if (uInitMode == 2) {
        vec4 f = texture(uFlowIn, uv);
        v = f.xy * uPriorScale * clamp(f.z, 0.0, 1.0);
    }
    if (nonFinite(v)) v = vec2(0.0);

    float gxx = 0.0, gxy = 0.0, gyy = 0.0, bx = 0.0, by = 0.0;
    for (int j = -2; j <= 2; ++j) {
        for (int i = -2; i <= 2; ++i) {
            float w = kW[abs(i)] * kW[abs(j)];
            ivec2 q = clamp(p + ivec2(i, j), ivec2(0), maxp);
            vec3 c = texelFetch(uCurPack, q, 0).xyz;
            float lp = textureLod(uPrevLuma, (vec2(q) + 0.5 - v) / S, uLevel).r;
            float e = lp - c.x;
            gxx += w * c.y * c.y;
            gxy += w * c.y * c.z;
            gyy += w * c.z * c.z;
            bx += w * c.y * e;
            by += w * c.z * e;
        }
    }
    gxx += uLambda;
    gyy += uLambda;

    float det = gxx * gyy - gxy * gxy;
    vec2 d = vec2(0.0);
    if (det > 1.0e-14) d = vec2(gyy * bx - gxy * by, gxx * by - gxy * bx) / det;
    d = clamp(d, vec2(-1.5), vec2(1.5));

    vec2 vn = clamp(v + d, -0.25 * S, 0.25 * S);
    if (nonFinite(vn)) vn = vec2(0.0);
    oColor = vec4(vn, 0.0, 1.0);
}
