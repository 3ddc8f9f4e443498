// The forward mapping of the finer motion at the analysis size. Each texel
// looks for the motion that lands on it after k camera frame intervals by a
// fixed-point search, q = p - d(q), started from its own motion and from the
// motions around it, so that every layer whose content arrives here is found
// whatever its speed within the reach. Where several layers arrive, the one
// in front wins: the one that stands out most from the picture's overall
// motion (a moving object over a still background, or a tracked subject
// over a panning one), not merely the fastest, and not the one met first.
// Where none arrives, the background was uncovered: the texel keeps its own
// motion, which behind a moving object is the object's, and so fetches the
// background just behind the object's trailing edge rather than the object.
uniform sampler2D uField;  // spatially filtered motion (vx, vy, confidence), bilinear
uniform sampler2D uMean;   // overall motion of the picture, texel (0, 0)
uniform sampler2D uState;  // arrival state, texel (0, 0)
uniform sampler2D uOverall;  // persistence of the overall motion (fine_overall.frag), texel (0, 0)
uniform vec2 uPersistRamp;   // persistence below .x earns nothing, above .y everything
uniform vec2 uSize;        // analysis size
uniform float uPredictMs;
uniform float uMaxK;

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
vec2 gOverall;     // the overall motion
float gPersists;   // how far its persistence lets it be pushed, 0..1

vec3 fieldAt(vec2 q) {
    vec4 f = texture(uField, q / uSize);
    if (any(isnan(f)) || any(isinf(f))) return vec3(0.0);
    return vec3(f.xy, clamp(f.z, 0.0, 1.0));
}

// How far content goes over k intervals, in intervals of its motion, with
// confidence c. The confidence is taken as how much of a motion carries on
// into the next interval, so over k intervals a sure motion goes k times as
// far and an unsure one less than in proportion: c + c^2 + ... (summed for a
// fractional k), which is c for one interval.
float reach(float c) {
    return c > 0.999 ? gK * c : c * (1.0 - pow(c, gK)) / (1.0 - c);
}

// The displacement of content with motion f over k intervals: the overall
// part of the motion no further than its persistence earns, the rest with
// the region's own confidence.
vec2 push(vec3 f) {
    float c = clamp(f.z, 0.0, 1.0);
    return (f.xy - gOverall) * reach(c) + gOverall * reach(min(c, gPersists));
}

void main() {
    vec2 p = gl_FragCoord.xy;
    vec4 st = texelFetch(uState, ivec2(0, 0), 0);
    gK = clamp((uPredictMs + st.x) / max(st.y, 1.0), 0.0, uMaxK);
    vec2 g = texelFetch(uMean, ivec2(0, 0), 0).xy;
    if (any(isnan(g)) || any(isinf(g))) g = vec2(0.0);
    gOverall = g;
    vec4 o = texelFetch(uOverall, ivec2(0, 0), 0);
    // Where the overall motion has been too small to tell, it stands aside.
    gPersists = o.w > 0.04 ? smoothstep(uPersistRamp.x, uPersistRamp.y, o.z / o.w) : 1.0;
    if (isnan(gPersists)) gPersists = 0.0;

    float best = -1.0;
    vec3 own = fieldAt(p);
    vec4 outV = vec4(push(own), own.z, 0.0);
    for (int s = 0; s < kStarts; ++s) {
        vec2 d = push(fieldAt(p + kStart[s]));
        for (int i = 0; i < 3; ++i) d = push(fieldAt(p - d));
        vec3 f = fieldAt(p - d);
        vec2 dq = push(f);
        // Converged: the content at p - dq lands on p.
        if (length(dq - d) < 0.6) {
            vec2 o = f.xy - g;
            // A still subject in front of a panning background has no
            // confidence of its own (it is not pushed), but still stands out.
            float score = (dot(o, o) + 0.01) * (0.25 + f.z);
            if (score > best) {
                best = score;
                outV = vec4(dq, f.z, 1.0);
            }
        }
    }
    if (any(isnan(outV)) || any(isinf(outV))) outV = vec4(0.0);
    oColor = outV;
}
