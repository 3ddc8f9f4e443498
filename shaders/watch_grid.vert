// Lag Watch's camera grid, computed by 64 points of a vertex pass and
// captured with transform feedback straight into a read-back buffer: point
// n is cell (n mod 8, n / 8), bottom row first, the layout a read of an 8 x 8
// RGBA float target would give. No framebuffer is drawn into: on a renderer
// that rasterises in scenes (llvmpipe), a pass into a target of its own ends
// the host framebuffer's scene and starts one for 64 pixels, and reading
// pixels back makes it finish there and then; together that was a tenth of a
// 1080p pass-through frame, where the points cost next to nothing.
//
// Each cell averages the code's colour component, blue minus luma (Rec. 709
// weights, as the code's direction keeps luma), over 12 x 12 evenly spread
// bilinear samples of its eighth of the picture in each direction: the flash
// grid's cells and taps, so that the two read the same places. Cell (0, 0)
// is the picture's lower-left. The value is in the picture's own units (1 =
// full scale), in the first component.
uniform sampler2D uSrc;
uniform vec2 uSrcMax;

out vec4 vCell;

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
    vec2 cell = vec2(float(gl_VertexID % 8), float(gl_VertexID / 8));
    vec2 limit = tapLimit(uSrcMax);
    float s = 0.0;
    for (int j = 0; j < 12; ++j) {
        for (int i = 0; i < 12; ++i) {
            vec2 uv = (cell + (vec2(float(i), float(j)) + 0.5) / 12.0) / 8.0;
            // A vertex stage has no derivatives: the base level, as the
            // fragment pass's minified taps of a texture without mipmaps.
            vec3 c = textureLod(uSrc, min(uv * uSrcMax, limit), 0.0).rgb;
            s += c.b - (0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b);
        }
    }
    vCell = vec4(s / 144.0, 0.0, 0.0, 1.0);
    gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
}
