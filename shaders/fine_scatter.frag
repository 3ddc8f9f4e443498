// The forward mapping of the finer motion at the analysis size. Each texel
// looks for the motion that lands on it after k camera frame intervals by a
// fixed-point search, q = p - d(q), started from its own motion and from the
// motions around it, so that every layer whose content arrives here is found
// whatever its speed within the reach. Where several layers arrive, the one
// in front wins: the one that stands out most from the picture's overall
// motion (a moving object over a still or panning background), weighted by
// its confidence. Where none arrives, the background was uncovered: the
// texel takes the start motion that fetches background (a place whose own
// motion is most like the overall motion) rather than the foreground that
// just moved away, which would be stretched into the gap.
uniform sampler2D uField;  // spatially filtered motion (vx, vy, confidence), bilinear
uniform sampler2D uMean;   // overall motion of the picture, texel (0, 0)
uniform sampler2D uState;  // arrival state, texel (0, 0)
uniform vec2 uSize;        // analysis size
uniform float uPredictMs;
uniform float uMaxK;
uniform float uX1;
uniform float uX2;

layout( location = 0 ) out vec4 oColor;

const int kStarts = 17;
// Own position, a ring of 3 and a ring of 8 analysis texels.
const vec2 kStart[kStarts] = vec2[kStarts](
    vec2(0.0, 0.0),
    vec2(3.0, 0.0), vec2(-3.0, 0.0), vec2(0.0, 3.0), vec2(0.0, -3.0),
    vec2(2.0, 2.0), vec2(-2.0, 2.0), vec2(2.0, -2.0), vec2(-2.0, -2.0),
    vec2(8.0, 0.0), vec2(-8.0, 0.0), vec2(0.0, 8.0), vec2(0.0, -8.0),
    vec2(6.0, 6.0), vec2(-6.0, 6.0), vec2(6.0, -6.0), vec2(-6.0, -6.0));

float gK;

vec3 fieldAt(vec2 q) {
    vec4 f = texture(uField, q / uSize);
    if (any(isnan(f)) || any(isinf(f))) return vec3(0.0);
    return vec3(f.xy, clamp(f.z, 0.0, 1.0));
}

// The displacement of the content at q over k intervals.
vec2 push(vec3 f) {
    return f.xy * gK * f.z;
}

void main() {
    vec2 p = gl_FragCoord.xy;
    vec4 st = texelFetch(uState, ivec2(0, 0), 0);
    gK = clamp((uPredictMs + st.x) / max(st.y, 1.0), 0.0, uMaxK);
    vec2 g = texelFetch(uMean, ivec2(0, 0), 0).xy;
    if (any(isnan(g)) || any(isinf(g))) g = vec2(0.0);

    float best = -1.0;
    vec4 bestOut = vec4(0.0);
    float fillBest = 1.0e30;
    vec4 fillOut = vec4(0.0);
    for (int s = 0; s < kStarts; ++s) {
        vec2 d0 = push(fieldAt(p + kStart[s]));
        // Background test of the place this start fetches from.
        vec3 at = fieldAt(p - d0);
        vec2 dev = at.xy - g;
        float bg = dot(dev, dev) + 0.01 * dot(d0, d0);
        if (bg < fillBest) {
            fillBest = bg;
            fillOut = vec4(d0, at.z, 0.0);
        }
        vec2 d = push(at);
        for (int i = 0; i < 2; ++i) d = push(fieldAt(p - d));
        vec3 f = fieldAt(p - d);
        vec2 dq = push(f);
        if (length(dq - d) < 0.6) {
            vec2 o = f.xy - g;
            float score = f.z * (dot(o, o) + 0.01);
            if (score > best) {
                best = score;
                bestOut = vec4(dq, f.z, 1.0);
            }
        }
    }
    vec4 outV = best >= 0.0 ? bestOut : (uX1 > 0.5 ? vec4(push(fieldAt(p)), 0.0, 0.0) : fillOut);
    if (any(isnan(outV)) || any(isinf(outV))) outV = vec4(0.0);
    oColor = outV;
}
