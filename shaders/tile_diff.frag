// Mean absolute luma difference between this tick and the previous one, per
// block of uBlock x uBlock texels. A repeated camera frame gives exactly 0 in
// every block. Border blocks average only the texels they hold.
uniform sampler2D uA;
uniform sampler2D uB;
uniform int uBlock;

layout( location = 0 ) out vec4 oColor;

void main() {
    ivec2 size = textureSize(uA, 0);
    ivec2 o = ivec2(gl_FragCoord.xy) * uBlock;
    float sum = 0.0;
    float count = 0.0;
    // Fixed bounds: a block is at most 64 x 64 texels.
    for (int j = 0; j < 64; ++j) {
        if (j >= uBlock || o.y + j >= size.y) break;
        for (int i = 0; i < 64; ++i) {
            if (i >= uBlock || o.x + i >= size.x) break;
            ivec2 q = o + ivec2(i, j);
            sum += abs(texelFetch(uA, q, 0).r - texelFetch(uB, q, 0).r);
            count += 1.0;
        }
    }
    oColor = vec4(count > 0.0 ? sum / count : 0.0, 0.0, 0.0, 1.0);
}
