// The two-way check of the finer motion: the forward flow (previous camera
// frame to the newest) against the backward flow (newest back to the
// previous). Where content is seen in both frames, the backward vector at the
// place the content came from points straight back; where the two disagree
// (content uncovered or covered, noise, a change the flow does not explain),
// the motion cannot be trusted and its confidence falls towards zero. The
// result keeps the filtered motion and the check's error; a repeated camera
// frame carries the last new frame's result over.
uniform sampler2D uMotion;    // temporally filtered motion of this tick, exact
uniform sampler2D uForward;   // level-0 flow after the median, exact
uniform sampler2D uBackward;  // backward flow at a coarser level, bilinear
uniform sampler2D uOld;       // this pass's result on the previous tick, exact
uniform sampler2D uState;     // arrival state, texel (0, 0)
uniform int uHasOld;
uniform float uBackScale;     // backward texels to analysis texels
uniform vec2 uSize;
uniform float uX1;
uniform float uX2;
uniform float uX3;
uniform sampler2D uResid;
uniform sampler2D uResidMean;

layout( location = 0 ) out vec4 oColor;

bool nonFinite(vec4 v) {
    return any(isnan(v)) || any(isinf(v));
}

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 st = texelFetch(uState, ivec2(0, 0), 0);
    vec4 m = texelFetch(uMotion, p, 0);
    if (nonFinite(m)) m = vec4(0.0);
    if (st.z < 0.5) {
        vec4 old = uHasOld == 1 ? texelFetch(uOld, p, 0) : vec4(m.xyz, 0.0);
        oColor = nonFinite(old) ? vec4(0.0) : old;
        return;
    }

    vec2 f = texelFetch(uForward, p, 0).xy;
    vec2 from = (vec2(p) + 0.5 - f) / uSize;
    vec2 b = texture(uBackward, from).xy * uBackScale;
    float e = length(f + b);
    // The error a good pair of flows still shows grows with the motion.
    float tolerance = uX1 * (0.5 + 0.15 * length(f));
    float trust = 1.0 - smoothstep(tolerance, 2.5 * tolerance, e);
    float c = clamp(m.z, 0.0, 1.0) * trust;
    vec2 v = m.xy;
    if (uX2 > 0.5) {
        ivec2 mx = ivec2(uSize) - 1;
        vec2 rr = vec2(0.0);
        for (int j = -2; j <= 2; ++j)
            for (int i = -2; i <= 2; ++i)
                rr += texelFetch(uResid, clamp(p + ivec2(i, j), ivec2(0), mx), 0).xy;
        rr *= 1.0 / 25.0;
        float cf = 1.0 - smoothstep(0.015, 0.070, rr.x);
        float globalR = texelFetch(uResidMean, ivec2(0, 0), 0).r;
        cf *= 1.0 - smoothstep(0.045, 0.085, globalR);
        cf *= smoothstep(1.15, 1.6, (rr.y + 0.002) / (rr.x + 0.002));
        cf *= smoothstep(0.08, 0.25, length(f));
        vec2 uv = (vec2(p) + 0.5) / uSize;
        float edge = min(min(uv.x, 1.0 - uv.x), min(uv.y, 1.0 - uv.y));
        cf *= smoothstep(0.0, 0.035, edge);
        if (st.w < 2.5) cf = 0.0;
        c = cf * trust;
        if (uX3 > 0.5) v = f;
        if (uX2 > 1.5) c = max(c, clamp(m.z, 0.0, 1.0) * trust);
    }
    vec4 outV = vec4(v, c, e);
    if (nonFinite(outV)) outV = vec4(0.0);
    oColor = outV;
}
