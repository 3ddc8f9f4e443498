// Info panel, composed inside every output program: the program passes its
// final premultiplied colour through applyHud before writing it, so the panel
// costs no pass of its own and never reaches a captured or analysed picture.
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

vec4 applyHud(vec4 base) {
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

