// Temporal filter of the motion: blends the newest flow with the previous
// tick's motion (looked up where the content came from) and gives each texel
// a confidence that rises slowly and falls fast. A repeated camera frame
// carries the previous result over unchanged.
uniform sampler2D uFlow0;     // level-0 flow after the median
uniform sampler2D uResid;     // (r, r0) per texel
uniform sampler2D uOld;       // previous motion, exact fetch
uniform sampler2D uOldLin;    // previous motion, bilinear
uniform sampler2D uState;     // arrival state, texel (0, 0)
uniform sampler2D uResidMean; // frame mean of the residual, texel (0, 0)
uniform int uHasOld;
uniform vec2 uSize;
uniform float uAlphaV;
uniform float uConfRise;
uniform float uConfFall;
uniform float uAdapt;

layout( location = 0 ) out vec4 oColor;

bool nonFinite(vec4 v) {
    return any(isnan(v)) || any(isinf(v));
}

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 mx = textureSize(uFlow0, 0) - 1;
    vec4 st = texelFetch(uState, ivec2(0, 0), 0);

    vec4 old = uHasOld == 1 ? texelFetch(uOld, p, 0) : vec4(0.0);
    if (nonFinite(old)) old = vec4(0.0);
    if (st.z < 0.5) {
        oColor = old;
        return;
    }

    vec2 v = texelFetch(uFlow0, p, 0).xy;
    vec2 rr = vec2(0.0);
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i)
            rr += texelFetch(uResid, clamp(p + ivec2(i, j), ivec2(0), mx), 0).xy;
    rr *= 1.0 / 25.0;
    float r = rr.x;
    float r0 = rr.y;
    float globalR = texelFetch(uResidMean, ivec2(0, 0), 0).r;

    float conf = 1.0 - smoothstep(0.015, 0.070, r);
    // A frame-wide change (cut, flash, exposure jump) switches trust off.
    float cut = smoothstep(kWholePictureFrom, kWholePictureTo, globalR);
    conf *= 1.0 - cut;
    // The motion must explain the change clearly better than no motion.
    float benefit = (r0 + 0.002) / (r + 0.002);
    conf *= smoothstep(1.15, 1.6, benefit);
    // Sub-texel jitter is never extrapolated.
    conf *= smoothstep(0.08, 0.25, length(v));

    vec2 uv = (vec2(p) + 0.5) / uSize;
    vec4 prev = uHasOld == 1 ? texture(uOldLin, uv - v / uSize) : vec4(0.0);
    if (nonFinite(prev)) prev = vec4(0.0);

    float rel = 0.0;
    float cons = 0.0;
    if (uHasOld == 1) {
        float dv = length(v - prev.xy);
        float m = 0.5 * (length(v) + length(prev.xy)) + 0.35;
        rel = dv / m;
        cons = 1.0 - smoothstep(0.30, 0.85, rel);
    }
    conf *= cons;

    // Content entering or leaving at the border cannot be extrapolated.
    float edge = min(min(uv.x, 1.0 - uv.x), min(uv.y, 1.0 - uv.y));
    conf *= smoothstep(0.0, 0.035, edge);
    if (st.w < 2.5) conf = 0.0;

    float av = mix(uAlphaV, 1.0, uAdapt * smoothstep(0.12, 0.55, rel));
    vec2 vs = v;
    if (uHasOld == 1 && cut < 0.5) {
        vs = mix(prev.xy, v, av);
        float pc = clamp(prev.z, 0.0, 1.0);
        conf = conf > pc ? mix(pc, conf, uConfRise) : mix(pc, conf, uConfFall);
    }
    if (any(isnan(vs)) || any(isinf(vs)) || isnan(conf)) {
        vs = vec2(0.0);
        conf = 0.0;
    }
    oColor = vec4(vs, conf, 1.0);
}
