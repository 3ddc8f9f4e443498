// Lag Watch's camera grid: each of the 8 x 8 texels averages the code's
// colour component, blue minus luma (Rec. 709 weights, as the code's
// direction keeps luma), over 12 x 12 evenly spread bilinear samples of its
// eighth of the picture in each direction: the flash grid's cells and taps,
// so that the two read the same places. Cell (0, 0) is the picture's
// lower-left. The value is in the picture's own units (1 = full scale).
uniform sampler2D uSrc;
uniform vec2 uSrcMax;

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

void main() {
    vec2 cell = floor(gl_FragCoord.xy);
    vec2 limit = tapLimit(uSrcMax);
    float s = 0.0;
    for (int j = 0; j < 12; ++j) {
        for (int i = 0; i < 12; ++i) {
            vec2 uv = (cell + (vec2(float(i), float(j)) + 0.5) / 12.0) / 8.0;
            vec3 c = texture(uSrc, min(uv * uSrcMax, limit)).rgb;
            s += c.b - (0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b);
        }
    }
    oColor = vec4(s / 144.0, 0.0, 0.0, 1.0);
}
