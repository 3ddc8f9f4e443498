// Mean of all four channels over each block of uBlock x uBlock texels (border
// blocks average only what they hold). Run twice, it gives the mean of the
// block means in one texel, each block weighing the same.
uniform sampler2D uSrc;
uniform int uBlock;

layout( location = 0 ) out vec4 oColor;

void main() {
    ivec2 size = textureSize(uSrc, 0);
    ivec2 o = ivec2(gl_FragCoord.xy) * uBlock;
    vec4 sum = vec4(0.0);
    float count = 0.0;
    for (int j = 0; j < 64; ++j) {
        if (j >= uBlock || o.y + j >= size.y) break;
        for (int i = 0; i < 64; ++i) {
            if (i >= uBlock || o.x + i >= size.x) break;
            sum += texelFetch(uSrc, o + ivec2(i, j), 0);
            count += 1.0;
        }
    }
    oColor = count > 0.0 ? sum / count : vec4(0.0);
}
