// The input picture reduced to luma at the analysis size. Each output texel
// averages a 4 x 4 grid of bilinear taps, so a large picture is averaged, not
// point-sampled: small detail still shows up, and a repeated camera frame
// gives exactly the same texels every time.
uniform sampler2D uSrc;
uniform vec2 uSrcMax;
uniform vec2 uDstSize;

in vec2 vUV;
layout( location = 0 ) out vec4 oColor;

// The far limit of the taps: half a texel inside the picture's right and top
// edges when the texture holds more than the picture, so that no tap blends in
// the host's texels past it (whatever they hold, a repeated frame stays a
// repeat). A picture that reaches the texture's edge keeps that edge, where
// the sampler clamps anyway, and samples exactly as without a limit.
vec2 tapLimit(vec2 extent) {
    vec2 inside = max(extent - 0.5 / vec2(textureSize(uSrc, 0)), vec2(0.0));
    return vec2(extent.x < 1.0 ? inside.x : 1.0, extent.y < 1.0 ? inside.y : 1.0);
}

void main() {
    vec2 fp = 1.0 / uDstSize;
    vec2 limit = tapLimit(uSrcMax);
    float sum = 0.0;
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            vec2 uv = vUV + (vec2(float(i), float(j)) - 1.5) * 0.25 * fp;
            vec3 c = texture(uSrc, min(clamp(uv, 0.0, 1.0) * uSrcMax, limit)).rgb;
            sum += 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
        }
    }
    oColor = vec4(sum * (1.0 / 16.0), 0.0, 0.0, 1.0);
}
