// The live prediction gain, per tile: on a new camera frame, the frame
// before pushed one camera interval along the motion the running pipeline
// knew before it (its own extrapolation, as far as its confidence lets it
// push) and the frame before held, each against the frame that came. Out:
// (mean squared error of the push, mean squared error of holding, texels
// counted, 0) over the tile's texels (every other one of every other
// row), all zero on a tick that tells nothing
// (a repeated camera frame, no motion of the tick before, or a camera not
// yet followed for three frames, when no pipeline pushes).
//
// The push is read back from where the content came (the motion at the
// texel it lands on), as the finer record does; the standard way's motion
// moves by its confidence, the finer way's field as its forward mapping
// pushes it over one interval: the overall part of the motion no further
// than its persistence earns (fine_scatter.frag).
uniform sampler2D uCur;      // this camera frame's luma, exact (level 0)
uniform sampler2D uPrev;     // the camera frame before, filtered (level 0)
uniform sampler2D uMotion;   // (vx, vy, confidence) of the tick before, exact
uniform sampler2D uOverall;  // the finer way: overall motion and its persistence of the tick before, texel (0, 0)
uniform sampler2D uState;    // arrival state, texel (0, 0)
uniform int uFine;
uniform int uHasOld;
uniform int uBlock;         // tile edge in analysis texels
uniform vec2 uSize;         // the analysis size
uniform vec2 uPersistRamp;  // as the finer forward mapping's

layout( location = 0 ) out vec4 oColor;

bool nonFinite(vec4 v) {
    return any(isnan(v)) || any(isinf(v));
}

void main() {
    vec4 st = texelFetch(uState, ivec2(0, 0), 0);
    if (st.z < 0.5 || uHasOld == 0 || st.w < 2.5) {
        oColor = vec4(0.0);
        return;
    }
    vec2 g = vec2(0.0);
    float persists = 1.0;
    if (uFine == 1) {
        vec4 o = texelFetch(uOverall, ivec2(0, 0), 0);
        if (!nonFinite(o)) {
            g = o.xy;
            persists = o.w > 0.04 ? smoothstep(uPersistRamp.x, uPersistRamp.y, o.z / o.w) : 1.0;
        }
    }

    ivec2 size = ivec2(uSize);
    ivec2 o = ivec2(gl_FragCoord.xy) * uBlock;
    float ePush = 0.0, eHold = 0.0, count = 0.0;
    // Every other texel of every other row: a quarter of the analysis
    // picture is plenty for a figure pooled over the whole of it and over
    // seconds, and keeps the pass to a quarter of a pass over the picture.
    for (int j = 0; j < 64; j += 2) {
        if (j >= uBlock || o.y + j >= size.y) break;
        for (int i = 0; i < 64; i += 2) {
            if (i >= uBlock || o.x + i >= size.x) break;
            ivec2 q = o + ivec2(i, j);
            vec4 m = texelFetch(uMotion, q, 0);
            if (nonFinite(m)) m = vec4(0.0);
            float c = clamp(m.z, 0.0, 1.0);
            vec2 d = uFine == 1 ? (m.xy - g) * c + g * min(c, persists) : m.xy * c;
            vec2 uv = (vec2(q) + 0.5) / uSize;
            float l = texelFetch(uCur, q, 0).r;
            float a = textureLod(uPrev, uv - d / uSize, 0.0).r - l;
            float b = textureLod(uPrev, uv, 0.0).r - l;
            ePush += a * a;
            eHold += b * b;
            count += 1.0;
        }
    }
    vec4 outV = count > 0.0 ? vec4(ePush / count, eHold / count, count, 0.0) : vec4(0.0);
    oColor = nonFinite(outV) ? vec4(0.0) : outV;
}
