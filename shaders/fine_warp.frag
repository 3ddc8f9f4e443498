// The output pass of the finer motion: each output pixel takes the input from
// where its content was, following the forward displacement mapped at the
// analysis size. Where the four displacements around a pixel agree, one
// bilinear displacement does, as in the standard warp. Where they differ (an
// object border, found in one lookup of the spread pass), each of the four
// fetches its own colour and counts as much as that colour looks like the
// content its analysis texel carries (the newest luma where that texel's
// content came from), so the border follows the picture's own edges instead
// of a blur of two motions. Unmoved pixels
// are copied bit for bit when the viewport has the picture's size; the info
// panel is composed on top.
uniform sampler2D uSrc;
uniform sampler2D uForward;  // (displacement, confidence, hit) in analysis texels, bilinear
uniform sampler2D uEdges;    // the displacements' spread over each 2 x 2 block, exact
uniform sampler2D uState;    // arrival state, texel (0, 0)
uniform sampler2D uLuma;     // newest luma at the analysis size, bilinear
uniform vec2 uSrcMax;
uniform float uPredictMs;
uniform float uMaxK;
uniform vec2 uMotionSize;
uniform vec2 uAspect;
uniform float uMaxShift;
uniform int uExact;
uniform ivec2 uOrigin;

in vec2 vUV;
layout( location = 0 ) out vec4 oColor;

vec2 tapLimit(vec2 extent) {
    vec2 inside = max(extent - 0.5 / vec2(textureSize(uSrc, 0)), vec2(0.0));
    return vec2(extent.x < 1.0 ? inside.x : 1.0, extent.y < 1.0 ? inside.y : 1.0);
}

ivec2 exactTexel() {
    return min(ivec2(gl_FragCoord.xy) - uOrigin, textureSize(uSrc, 0) - 1);
}

float gFade;

// Analysis-texel displacement to a shift in picture coordinates, faded and
// limited to a tenth of the picture height.
vec2 shiftOf(vec2 d) {
    vec2 s = d / uMotionSize * gFade;
    float len = length(s * uAspect);
    if (len > uMaxShift) s *= uMaxShift / len;
    if (any(isnan(s)) || any(isinf(s))) s = vec2(0.0);
    return s;
}

vec4 fetchAt(vec2 uv) {
    return texture(uSrc, min(clamp(uv, 0.0, 1.0) * uSrcMax, tapLimit(uSrcMax)));
}

void main() {
    vec4 st = texelFetch(uState, ivec2(0, 0), 0);
    float interval = max(st.y, 1.0);
    gFade = st.w < 2.5 ? 0.0 : 1.0;
    gFade *= 1.0 - smoothstep(3.0 * interval, 6.0 * interval, st.x);

    vec2 a = vUV * uMotionSize - 0.5;
    vec2 base = floor(a);
    ivec2 mx = ivec2(uMotionSize) - 1;
    float spread = texelFetch(uEdges, clamp(ivec2(base), ivec2(0), mx), 0).r * gFade;

    vec4 colour;
    if (!(spread >= 0.5)) {
        vec2 s = shiftOf(texture(uForward, vUV).xy);
        if (uExact == 1 && s.x * s.x + s.y * s.y < 1.0e-14) {
            colour = texelFetch(uSrc, exactTexel(), 0);
        } else {
            colour = fetchAt(vUV - s);
        }
    } else {
        // A motion border: each of the four texels around the pixel fetches
        // its own colour, which counts as much as it looks like the content
        // that texel carries (the newest luma where that content came from).
        vec2 fr = a - base;
        ivec2 t[4];
        t[0] = clamp(ivec2(base), ivec2(0), mx);
        t[1] = clamp(ivec2(base) + ivec2(1, 0), ivec2(0), mx);
        t[2] = clamp(ivec2(base) + ivec2(0, 1), ivec2(0), mx);
        t[3] = clamp(ivec2(base) + ivec2(1, 1), ivec2(0), mx);
        float w[4] = float[4]((1.0 - fr.x) * (1.0 - fr.y), fr.x * (1.0 - fr.y), (1.0 - fr.x) * fr.y, fr.x * fr.y);
        vec4 sum = vec4(0.0);
        float total = 0.0;
        vec2 blend = vec2(0.0);
        for (int i = 0; i < 4; ++i) {
            vec4 f = texelFetch(uForward, t[i], 0);
            vec2 d = (any(isnan(f.xy)) || any(isinf(f.xy))) ? vec2(0.0) : f.xy;
            blend += w[i] * d;
            vec2 s = shiftOf(d);
            vec4 c = fetchAt(vUV - s);
            float guide = texture(uLuma, (vec2(t[i]) + 0.5) / uMotionSize - s).r;
            float l = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
            float e = (l - guide) / 0.06;
            float wt = (w[i] + 1.0e-3) * exp(-0.5 * e * e);
            sum += wt * c;
            total += wt;
        }
        colour = total > 1.0e-6 ? sum / total : fetchAt(vUV - shiftOf(blend));
    }
    oColor = applyHud(colour);
}
