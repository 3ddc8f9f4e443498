// What the two output warps share (warp.frag, the standard way, and
// fine_warp.frag, the finer way), put before either body: the input picture
// and the uniforms drawWarp sets (motion/Warp.cpp), the fade of the
// prediction with the camera's arrival state, and the read of the input
// moved by a shift. Each body declares its own inputs and output and finds
// its shift its own way.
uniform sampler2D uSrc;
uniform sampler2D uState;    // arrival state, texel (0, 0)
uniform vec2 uSrcMax;
uniform vec2 uMotionSize;
uniform vec2 uAspect;
uniform float uMaxShift;
uniform int uExact;
uniform ivec2 uOrigin;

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

// The share of the prediction the arrival state `st` allows: none before
// three camera frames; a stalled camera fades out between 3 and 6 intervals
// after its newest frame.
float predictionFade(vec4 st) {
    float interval = max(st.y, 1.0);
    float fade = st.w < 2.5 ? 0.0 : 1.0;
    fade *= 1.0 - smoothstep(3.0 * interval, 6.0 * interval, st.x);
    return fade;
}

// The input picture at `uv` taken from where its content was, `s` back (in
// texture coordinates of the picture). Never more than uMaxShift picture
// heights, and no shift at all where it is not finite. An unmoved pixel is
// copied bit for bit when the viewport has the picture's size.
vec4 shiftedInput(vec2 uv, vec2 s) {
    float len = length(s * uAspect);
    if (len > uMaxShift) s *= uMaxShift / len;
    if (any(isnan(s)) || any(isinf(s))) s = vec2(0.0);

    vec4 colour;
    if (uExact == 1 && s.x * s.x + s.y * s.y < 1.0e-14) {
        colour = texelFetch(uSrc, exactTexel(), 0);
    } else {
        colour = texture(uSrc, min(clamp(uv - s, 0.0, 1.0) * uSrcMax, tapLimit(uSrcMax)));
    }
    return colour;
}
