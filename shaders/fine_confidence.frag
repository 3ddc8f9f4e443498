// The finer motion's field for one tick: this tick's own flow, not blended
// with older ones (a motion that turns shows in the prediction at once), with
// a confidence that follows this tick's own evidence. The standard
// confidence rises slowly and drops for any change of motion; here a region
// whose last change the flow explains clearly (a small residual, clearly
// smaller than without motion) is trusted on that frame. The evidence counts
// squared, so a region is pushed only as far as its motion can be trusted
// (half-sure evidence pushes a quarter of the way), and it may lift the
// standard confidence, which stays the floor, by at most a half: a single
// frame's evidence never turns an untrusted region into a fully pushed one.
// What no motion explains (a region the flow got wrong, new content, a cut
// or a flash, which the frame-wide residual shows)
// gets none on the frame it happens, sub-texel jitter is never extrapolated,
// and content at the border cannot be. Above all of this, a region is never
// pushed further than its own record of extrapolating earns
// (fine_record.frag). How far the evidence pushes is fitted on footage, not
// set by hand: it goes through a curve (uEvidenceReach, a table made by
// scripts/fit-fine-reach.py on the tuning clips) before the record caps it.
// The record is not lifted: where extrapolating just lost, a shaking
// camera's regions must stay held. A repeated camera frame carries the last
// new frame's field over.
uniform sampler2D uMotion;     // the standard temporal pass's result of this tick, exact
uniform sampler2D uFlow;       // level-0 flow after the median, exact
uniform sampler2D uResid;      // (r, r0) per texel
uniform sampler2D uResidMean;  // frame mean of the residual, texel (0, 0)
uniform sampler2D uOld;        // this pass's result on the previous tick, exact
uniform sampler2D uState;      // arrival state, texel (0, 0)
uniform sampler2D uRecord;     // the region's trust from its record, this tick's, at half the size, exact
uniform int uHasOld;
uniform vec2 uSize;
// The fitted curve at 0, 0.2, ... 1.0 of the evidence, read between the
// knots as straight lines; it starts at 0, so what is held stays held. As
// many knots as motion/FineReachFit.h's kReachKnots, which sets them.
const int kReachKnots = 6;
uniform float uEvidenceReach[kReachKnots];
// The evidence's two ramps (FineTuning): the residual the flow leaves, from
// trusted to untrusted, and how much smaller it is than without motion,
// from unexplained to explained.
uniform vec2 uResidualRamp;
uniform vec2 uExplainedRamp;

layout( location = 0 ) out vec4 oColor;

const float kMostLift = 0.5;

bool nonFinite(vec4 v) {
    return any(isnan(v)) || any(isinf(v));
}

float evidenceReach(float x) {
    float s = clamp(x, 0.0, 1.0) * float(kReachKnots - 1);
    int i = min(int(s), kReachKnots - 2);
    return mix(uEvidenceReach[i], uEvidenceReach[i + 1], s - float(i));
}

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 mx = ivec2(uSize) - 1;
    vec4 st = texelFetch(uState, ivec2(0, 0), 0);
    vec4 m = texelFetch(uMotion, p, 0);
    if (nonFinite(m)) m = vec4(0.0);
    if (st.z < 0.5) {
        vec4 old = uHasOld == 1 ? texelFetch(uOld, p, 0) : vec4(m.xyz, 1.0);
        oColor = nonFinite(old) ? vec4(0.0) : old;
        return;
    }

    vec2 v = texelFetch(uFlow, p, 0).xy;
    vec2 rr = vec2(0.0);
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i)
            rr += texelFetch(uResid, clamp(p + ivec2(i, j), ivec2(0), mx), 0).xy;
    rr *= 1.0 / 25.0;
    float c = 1.0 - smoothstep(uResidualRamp.x, uResidualRamp.y, rr.x);
    float globalR = texelFetch(uResidMean, ivec2(0, 0), 0).r;
    c *= 1.0 - smoothstep(kWholePictureFrom, kWholePictureTo, globalR);
    c *= smoothstep(uExplainedRamp.x, uExplainedRamp.y, (rr.y + 0.002) / (rr.x + 0.002));
    c *= smoothstep(0.08, 0.25, length(v));
    vec2 uv = (vec2(p) + 0.5) / uSize;
    float edge = min(min(uv.x, 1.0 - uv.x), min(uv.y, 1.0 - uv.y));
    c *= smoothstep(0.0, 0.035, edge);
    if (st.w < 2.5) c = 0.0;
    float standardC = clamp(m.z, 0.0, 1.0);
    c = min(max(c * c, standardC), standardC + kMostLift);
    // Never further than the region's own record of extrapolating earns.
    float trust = texelFetch(uRecord, min(p / 2, textureSize(uRecord, 0) - 1), 0).r;
    c = min(clamp(evidenceReach(c), 0.0, 1.0), isnan(trust) ? 0.0 : clamp(trust, 0.0, 1.0));

    vec4 outV = vec4(v, c, 1.0);
    if (nonFinite(outV)) outV = vec4(0.0);
    oColor = outV;
}
