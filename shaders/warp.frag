// The prediction warp: each output pixel takes the input from where its
// content was k camera frame intervals earlier, following the forward
// motion field. Unmoved pixels are copied bit for bit when the viewport has
// the picture's size. The info panel is composed on top.
uniform sampler2D uSrc;
uniform sampler2D uMotion;   // forward-scattered motion, analysis texels
uniform sampler2D uState;    // arrival state, texel (0, 0)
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

// The far limit of filtered taps: half a texel inside the picture's right and
// top edges when the texture holds more than the picture, so that no tap
// blends in the host's texels past it. A picture that reaches the texture's
// edge keeps that edge, where the sampler clamps anyway, and samples exactly
// as without a limit.
vec2 tapLimit(vec2 extent) {
    vec2 inside = max(extent - 0.5 / vec2(textureSize(uSrc, 0)), vec2(0.0));
    return vec2(extent.x < 1.0 ? inside.x : 1.0, extent.y < 1.0 ? inside.y : 1.0);
}

// The texel for texel position of this pixel. A host may report a picture
// larger than its texture: the texture's last column and row then repeat
// rather than a fetch past its end.
ivec2 exactTexel() {
    return min(ivec2(gl_FragCoord.xy) - uOrigin, textureSize(uSrc, 0) - 1);
}

void main() {
    vec4 st = texelFetch(uState, ivec2(0, 0), 0);
    float interval = max(st.y, 1.0);
    float k = clamp((uPredictMs + st.x) / interval, 0.0, uMaxK);
    // No prediction before three camera frames; a stalled camera fades out
    // between 3 and 6 intervals after its newest frame.
    float fade = st.w < 2.5 ? 0.0 : 1.0;
    fade *= 1.0 - smoothstep(3.0 * interval, 6.0 * interval, st.x);

    vec4 m = texture(uMotion, vUV);
    vec2 s = m.xy / uMotionSize * k * clamp(m.z, 0.0, 1.0);
    s *= fade;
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
