// The pass-through output: the picture copied into the host framebuffer
// (texel for texel when the viewport has the picture's size, else scaled),
// with the info panel composed on top.
uniform sampler2D uSrc;
uniform vec2 uSrcMax;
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
    vec4 colour;
    if (uExact == 1) {
        colour = texelFetch(uSrc, exactTexel(), 0);
    } else {
        colour = texture(uSrc, min(vUV * uSrcMax, tapLimit(uSrcMax)));
    }
    oColor = applyHud(colour);
}
