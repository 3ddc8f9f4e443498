// The finer motion's record of its own extrapolation. When a new camera
// frame arrives, the field of the tick before says where each region was
// going; pushing the frame before along it is the prediction that field
// would have made of the frame that came. Around each texel this compares
// three such predictions of the frame that came, the full push, half of it
// and none (holding the frame before), and takes the share of the push that
// did about as well as the best (within uWin of it) as what the region's
// record earns now. Where extrapolation lost (a shaking hand-held camera,
// leaves moving on their own, a region that changes its appearance in
// place) the trust drops towards it at once; where it won, the trust grows
// back towards it slowly.
// Where there is nothing to tell (no change, no motion pushed, or a change
// of the whole picture) the record stands. The motion of a region is then
// pushed at most as far as its trust: its recent record, not one frame's
// evidence, earns it. The record's second figure is how the full push's
// error has lately compared with holding's (a running ratio, at most 1),
// which tells the output warp how far to trust the pushed picture over the
// held one. A repeated camera frame carries the record over.
uniform sampler2D uCur;     // this camera frame's luma (level-0 pack), exact
uniform sampler2D uPrev;    // the camera frame before, filtered
uniform sampler2D uField;   // the finer field of the tick before, exact
uniform sampler2D uRecord;  // this pass's result on the tick before, exact
uniform sampler2D uState;   // arrival state, texel (0, 0)
uniform sampler2D uResidMean;  // frame mean of this tick's residual, texel (0, 0)
uniform int uHasOld;
uniform vec2 uSize;  // the analysis size (the record has half of it)
uniform float uInit;  // the trust of a region with no record yet
uniform float uRise;  // most growth per camera interval
uniform float uKeep;  // share of the old trust kept when it drops
uniform float uWin;   // the error a push must stay under, as a share of the others'
uniform float uRatioWeight;  // weight of one interval in the running ratio of the push's error to holding's

layout( location = 0 ) out vec4 oColor;

bool nonFinite(vec4 v) {
    return any(isnan(v)) || any(isinf(v));
}

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 mx = ivec2(uSize) - 1;
    vec4 st = texelFetch(uState, ivec2(0, 0), 0);
    // A region with no record yet is taken to push as well as it holds.
    float old = uInit, oldRatio = 1.0;
    if (uHasOld == 1) {
        vec4 o = texelFetch(uRecord, p, 0);
        old = nonFinite(o) ? 0.0 : clamp(o.r, 0.0, 1.0);
        oldRatio = nonFinite(o) ? 1.0 : clamp(o.g, 0.0, 1.0);
    }
    if (st.z < 0.5 || uHasOld == 0) {
        oColor = vec4(old, oldRatio, 0.0, 1.0);
        return;
    }

    // Each record texel covers 2 x 2 analysis texels; the errors are summed
    // over 3 x 3 taps 3 analysis texels apart around them (a region of about
    // 8 x 8), with the pushed distance.
    float eFull = 0.0, eHalf = 0.0, eHold = 0.0, moved = 0.0;
    ivec2 base = 2 * p;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
            ivec2 q = clamp(base + 3 * ivec2(i, j), ivec2(0), mx);
            vec4 f = texelFetch(uField, q, 0);
            vec2 v = nonFinite(f) ? vec2(0.0) : f.xy;
            vec2 uv = (vec2(q) + 0.5) / uSize;
            float l = texelFetch(uCur, q, 0).r;
            eFull += abs(textureLod(uPrev, uv - v / uSize, 0.0).r - l);
            eHalf += abs(textureLod(uPrev, uv - 0.5 * v / uSize, 0.0).r - l);
            eHold += abs(textureLod(uPrev, uv, 0.0).r - l);
            moved += length(v);
        }
    eFull *= 1.0 / 9.0;
    eHalf *= 1.0 / 9.0;
    eHold *= 1.0 / 9.0;
    moved *= 1.0 / 9.0;

    float t = old, ratio = oldRatio;
    // A whole-picture change (a flash, a cut, and the frame after it) says
    // nothing about how motion carries on: the record stands.
    float globalR = texelFetch(uResidMean, ivec2(0, 0), 0).r;
    bool wholePicture = !(globalR < kWholePictureFrom);
    if (!wholePicture && eHold > 0.004 && moved > 0.15) {
        // The largest share of the push that did about as well as the
        // others (within uWin, fitted on footage: a push that only ties
        // with holding on a frame of a hand that slows still earns; one
        // that loses clearly, as a shaking camera's does, earns nothing).
        float earned = eFull <= uWin * min(eHalf, eHold) ? 1.0 : (eHalf <= uWin * eHold ? 0.5 : 0.0);
        t = earned < old ? mix(earned, old, uKeep) : min(earned, old + uRise);
        // How the full push's error has lately compared with holding's (at
        // most 1: a push that loses is not pushed anyway).
        ratio = mix(oldRatio, min(eFull / eHold, 1.0), uRatioWeight);
    }
    if (isnan(t) || isinf(t)) t = 0.0;
    if (isnan(ratio) || isinf(ratio)) ratio = 1.0;
    oColor = vec4(t, ratio, 0.0, 1.0);
}
