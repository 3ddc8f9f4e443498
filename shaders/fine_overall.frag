// The persistence of the picture's overall motion, one texel: how much of
// one camera interval's overall motion the next interval carries on, as the
// regression of each interval's overall motion on the one before, over
// running means of the last several camera frames. A camera that pans,
// follows or turns smoothly keeps nearly all of it; a hand's random shake
// keeps none. That is a question about the whole picture: a region's own
// record cannot answer it, because a shake moves every region alike and a
// chance win of the push over holding is a chance win everywhere at once.
// The forward mapping pushes the overall part of each region's motion only
// as far as this persistence earns, what the region moves on top of it as
// far as the region's own record earns.
//
// (last overall motion, mean of m . m_before, mean of |m_before|^2), where m
// is an interval's overall motion in analysis texels. A whole-picture change
// (a flash, a cut) says nothing about motion: it adds nothing, and the
// interval after it is not compared with it.
uniform sampler2D uMean;       // the overall motion of this tick's field, texel (0, 0)
uniform sampler2D uOld;        // this pass's result on the tick before, exact
uniform sampler2D uState;      // arrival state, texel (0, 0)
uniform sampler2D uResidMean;  // frame mean of this tick's residual, texel (0, 0)
uniform int uHasOld;
uniform float uWeight;  // weight of a new camera frame in the running means

layout( location = 0 ) out vec4 oColor;

bool nonFinite(vec4 v) {
    return any(isnan(v)) || any(isinf(v));
}

void main() {
    vec4 old = uHasOld == 1 ? texelFetch(uOld, ivec2(0, 0), 0) : vec4(0.0);
    if (nonFinite(old)) old = vec4(0.0);
    vec4 st = texelFetch(uState, ivec2(0, 0), 0);
    if (st.z < 0.5) {
        oColor = old;
        return;
    }
    vec2 m = texelFetch(uMean, ivec2(0, 0), 0).xy;
    if (any(isnan(m)) || any(isinf(m))) m = vec2(0.0);
    float globalR = texelFetch(uResidMean, ivec2(0, 0), 0).r;
    if (!(globalR < kWholePictureFrom)) {
        oColor = vec4(0.0, 0.0, old.zw);
        return;
    }
    vec2 before = old.xy;
    vec4 outV = vec4(m, mix(old.z, dot(m, before), uWeight), mix(old.w, dot(before, before), uWeight));
    oColor = nonFinite(outV) ? vec4(0.0) : outV;
}
