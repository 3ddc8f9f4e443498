// Info panel, composed inside every output program: the program passes its
// final premultiplied colour through applyHud before writing it, so the panel
// costs no pass of its own and never reaches a captured or analysed picture.
// The same call adds Lag Watch's code to the picture first, so that every
// output program carries it and the panel is drawn over it unchanged.
uniform int uHudOn;
uniform vec4 uHudRect;       // x0, y0, x1, y1 in window pixels; half-open
uniform vec2 uHudOrigin;     // left x and top y of text cell (0, 0)
uniform vec2 uHudCell;       // text cell size in pixels
uniform ivec2 uHudGrid;      // columns and rows of text in use
uniform sampler2D uHudText;  // one character code per texel, row 0 = top line
uniform sampler2D uHudFont;  // coverage atlas, 96 cells, rows top-down
uniform vec2 uFontCell;      // atlas cell size in texels
uniform vec2 uFontAtlas;     // atlas size in texels
uniform vec3 uHudColors[12]; // colour of each text row

// Premultiplied "over": colour rgb with coverage a on top of dst.
vec4 overPremul(vec4 dst, vec3 rgb, float a) {
    return vec4(rgb * a + dst.rgb * (1.0 - a), a + dst.a * (1.0 - a));
}

// Lag Watch's code: an offset in 8-bit code values per channel (at most 2,
// along the luma-neutral direction of lag/WatchCode.h), added to the picture
// under the panel. An offset of a fraction of a step would mostly round away
// in an 8-bit output, and where it did not, every pixel of a flat area would
// round the same way and move its luma by most of a step. So the picture is
// rounded to whole code values and each channel moves by whole steps, split
// by a 4 x 4 ordered pattern: over any 4 x 4 tile (hence any 16 x 16 block)
// the steps average the offset to 1/32 of a step whatever the picture holds,
// and no pixel moves by more than the offset rounded up. Where a channel has
// less room than the offset toward black or white (pure black, a saturated
// colour, white), one side of the code would clip while the other does not,
// and the pair would no longer average out: black would be lifted toward
// blue. So the whole offset of such a pixel is scaled down to the room its
// tightest channel has on both sides (to nothing at pure black), which keeps
// its direction luma-neutral and each step within the room, so nothing
// clips. Off (uWatchOn 0, and the uniform's value in a program that never
// received it), the picture passes untouched, bit for bit.
uniform int uWatchOn;
uniform vec3 uWatchOffset;  // code values (8-bit) per channel, straight colour

const float kWatchOrder[16] = float[16](0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0,
                                        3.0, 11.0, 1.0, 9.0, 15.0, 7.0, 13.0, 5.0);

vec4 applyWatch(vec4 base) {
    if (uWatchOn == 0) return base;
    ivec2 p = ivec2(gl_FragCoord.xy) & 3;
    float d = (kWatchOrder[p.y * 4 + p.x] + 0.5) / 16.0 - 0.5;
    // Premultiplied: the offset of the straight colour scales with coverage.
    vec3 offset = uWatchOffset * base.a;
    vec3 level = floor(base.rgb * 255.0 + 0.5);
    // A premultiplied channel stays within its coverage. A channel the host
    // already handed over above it (straight alpha, or rounding on the way)
    // keeps its own value as its ceiling: clamping it to the coverage would
    // move it by far more than the code's 2 code values.
    vec3 ceiling = floor(max(vec3(base.a), base.rgb) * 255.0 + 0.5);
    // The room of each channel on its tighter side, in whole code values; a
    // step of floor(x + d + 0.5) with |x| <= room and |d| < 0.5 stays within it.
    vec3 room = max(min(level, ceiling - level), vec3(0.0));
    vec3 size = abs(offset);
    vec3 share = vec3(size.r > 0.0 ? room.r / size.r : 1.0, size.g > 0.0 ? room.g / size.g : 1.0,
                      size.b > 0.0 ? room.b / size.b : 1.0);
    offset *= min(1.0, min(share.r, min(share.g, share.b)));
    vec3 steps = floor(offset + d + 0.5);
    vec3 rgb = (level + steps) / 255.0;
    return vec4(clamp(rgb, vec3(0.0), ceiling / 255.0), base.a);
}

// The panel over the picture as it reaches it.
vec4 composePanel(vec4 base) {
    if (uHudOn == 0) return base;
    vec2 p = gl_FragCoord.xy;
    if (p.x < uHudRect.x || p.y < uHudRect.y || p.x >= uHudRect.z || p.y >= uHudRect.w) return base;
    vec4 shaded = overPremul(base, vec3(0.0), 0.80);

    // Text cells run right and down from the origin.
    vec2 local = vec2(p.x - uHudOrigin.x, uHudOrigin.y - p.y);
    if (local.x < 0.0 || local.y < 0.0) return shaded;
    ivec2 cell = ivec2(floor(local / uHudCell));
    if (cell.x >= uHudGrid.x || cell.y >= uHudGrid.y) return shaded;
    float code = floor(texelFetch(uHudText, cell, 0).r * 255.0 + 0.5);
    if (code < 33.0 || code > 127.0) return shaded;

    // The level of detail of constant gradients (one screen pixel in atlas
    // texels: cell x cell size ratio across, the same down), as GL derives it
    // from the longer footprint: it depends on the cell size alone and does
    // not jump where the atlas coordinate leaps from one glyph to the next at
    // a cell border. Given explicitly it filters exactly as those gradients
    // would, without the per-pixel derivative path that renderers executing
    // every branch for every pixel (llvmpipe) pay across the whole picture.
    // It stops at level 2, the coarsest whose texels each belong to one
    // glyph: a 20-texel cell is 5 texels wide there, but 2.5 one level up,
    // where texels blend two glyphs and no clamp could keep the neighbour out
    // (cells under 10 pixels, which read level 2 slightly minified instead).
    float lod = min(log2(max(uFontCell.x / uHudCell.x, uFontCell.y / uHudCell.y)), 2.0);

    // Position inside the glyph's atlas cell, kept half a texel of the
    // coarsest level sampled off its sides, so that bilinear filtering never
    // reads the neighbouring glyph at any level: half a texel of level 0 when
    // magnified, of level 1 up to lod 1, of level 2 beyond. Above and below a
    // glyph lies only the atlas edge, where the sampler clamps anyway.
    float side = 0.5 * exp2(ceil(max(lod, 0.0)));
    vec2 f = (local - vec2(cell) * uHudCell) / uHudCell;
    vec2 t = vec2((code - 32.0) * uFontCell.x + clamp(f.x * uFontCell.x, side, uFontCell.x - side),
                  clamp(f.y * uFontCell.y, 0.5, uFontCell.y - 0.5));
    float g = textureLod(uHudFont, t / uFontAtlas, lod).r;

    vec3 colour = uHudColors[min(cell.y, 11)];
    return overPremul(shaded, colour, clamp(g, 0.0, 1.0));
}

// What every output program writes: the picture with the code, then the panel.
vec4 applyHud(vec4 base) { return composePanel(applyWatch(base)); }
