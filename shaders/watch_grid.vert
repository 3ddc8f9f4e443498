// Lag Watch's camera grid, computed by 64 points of a vertex pass and
// captured with transform feedback straight into a read-back buffer: point
// n is cell (n mod 8, n / 8), bottom row first, the layout a read of an 8 x 8
// RGBA float target would give. No framebuffer is drawn into: on a renderer
// that rasterises in scenes (llvmpipe), a pass into a target of its own ends
// the host framebuffer's scene and starts one for 64 pixels, and reading
// pixels back makes it finish there and then: a tenth of a 1080p
// pass-through frame. Drawn after the output pass and fenced behind it (the
// frame driver's order), the points cost only their fetches.
//
// Each cell averages the code's colour component, blue minus luma (Rec. 709
// weights, as the code's direction keeps luma), over 12 x 12 texels evenly
// spread over its eighth of the picture in each direction, fetched as they
// are: a vertex stage's fetches are what this pass costs on a software
// renderer, and a filtered one costs several times a plain fetch (and may
// round its blend to the texture's 8 bits there). Cell (0, 0) is the
// picture's lower-left. The value is in the picture's own units (1 = full
// scale), in the first component; the second holds red minus luma, where a
// capture that swaps red and blue puts most of the code.
uniform sampler2D uSrc;
uniform vec2 uSrcMax;

out vec4 vCell;

void main() {
    ivec2 cell = ivec2(gl_VertexID % 8, gl_VertexID / 8);
    ivec2 size = textureSize(uSrc, 0);
    // The picture's extent in texels: the host's texels past it are never
    // read.
    vec2 picture = uSrcMax * vec2(size);
    ivec2 last = max(ivec2(picture) - 1, ivec2(0));
    float s = 0.0, t = 0.0;
    for (int j = 0; j < 12; ++j) {
        for (int i = 0; i < 12; ++i) {
            // The code reaches the output split over a 4 x 4 ordered pattern
            // (hud_header.glsl): a tap goes to the 4 x 4 block of its place
            // and to the position (i mod 4, j mod 4) in it, so that the taps
            // see every place of the pattern nine times whatever the cell's
            // size. Evenly spaced taps alone would meet the pattern in step
            // at some sizes and read a biased part of it.
            vec2 at = (vec2(cell) + (vec2(float(i), float(j)) + 0.5) / 12.0) / 8.0 * picture;
            ivec2 texel = (ivec2(at) / 4) * 4 + ivec2(i % 4, j % 4);
            vec3 c = texelFetch(uSrc, clamp(texel, ivec2(0), last), 0).rgb;
            float y = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
            s += c.b - y;
            t += c.r - y;
        }
    }
    vCell = vec4(s / 144.0, t / 144.0, 0.0, 1.0);
    gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
}
