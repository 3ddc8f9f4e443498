// The output pass of the finer motion: each output pixel takes the input from
// where its content was, following the forward displacement that the finer
// mapping found at the full analysis size (it holds the push over this host
// frame's k already, the confidence applied). Faded and limited as the
// standard warp, and unmoved pixels are copied bit for bit when the viewport
// has the picture's size; the info panel is composed on top.
uniform sampler2D uSrc;
uniform sampler2D uForward;  // (displacement, confidence, hit) in analysis texels, bilinear
uniform sampler2D uState;    // arrival state, texel (0, 0)
uniform vec2 uSrcMax;
uniform vec2 uMotionSize;
uniform vec2 uAspect;
uniform float uMaxShift;
uniform int uExact;
uniform ivec2 uOrigin;

in vec2 vUV;
layout( location = 0 ) out vec4 oColor;

// The far limit of filtered taps, as in the standard warp: half a texel
// inside the picture's right and top edges when the texture holds more than
// the picture.
vec2 tapLimit(vec2 extent) {
    vec2 inside = max(extent - 0.5 / vec2(textureSize(uSrc, 0)), vec2(0.0));
    return vec2(extent.x < 1.0 ? inside.x : 1.0, extent.y < 1.0 ? inside.y : 1.0);
}

ivec2 exactTexel() {
    return min(ivec2(gl_FragCoord.xy) - uOrigin, textureSize(uSrc, 0) - 1);
}

void main() {
    vec4 st = texelFetch(uState, ivec2(0, 0), 0);
    float interval = max(st.y, 1.0);
    // No prediction before three camera frames; a stalled camera fades out
    // between 3 and 6 intervals after its newest frame.
    float fade = st.w < 2.5 ? 0.0 : 1.0;
    fade *= 1.0 - smoothstep(3.0 * interval, 6.0 * interval, st.x);

    vec2 s = texture(uForward, vUV).xy / uMotionSize * fade;
    // Never more than a tenth of the picture height.
    float len = length(s * uAspect);
    if (len > uMaxShift) s *= uMaxShift / len;
    if (any(isnan(s)) || any(isinf(s))) s = vec2(0.0);

    vec4 colour;
    if (uExact == 1 && s.x * s.x + s.y * s.y < 1.0e-14) {
        colour = texelFetch(uSrc, exactTexel(), 0);
    } else {
        colour = texture(uSrc, min(clamp(vUV - s, 0.0, 1.0) * uSrcMax, tapLimit(uSrcMax)));
    }
    oColor = applyHud(colour);
}
