// The live prediction gain, one texel: the tiles' errors pooled over the
// picture (each texel weighing the same) and added to the sums since the
// last read-back. (sum of the push's mean squared errors, sum of holding's,
// camera frames counted, 1). A restart (the tick after a read-back was
// taken, or the first tick of a run) starts the sums from zero.
uniform sampler2D uTiles;  // gain_tiles.frag's result, exact
uniform sampler2D uOld;    // this pass's result on the tick before, exact
uniform int uRestart;

layout( location = 0 ) out vec4 oColor;

void main() {
    vec4 old = uRestart == 1 ? vec4(0.0) : texelFetch(uOld, ivec2(0, 0), 0);
    if (any(isnan(old)) || any(isinf(old))) old = vec4(0.0);
    ivec2 size = textureSize(uTiles, 0);
    vec3 sum = vec3(0.0);
    for (int y = 0; y < 256; ++y) {
        if (y >= size.y) break;
        for (int x = 0; x < 256; ++x) {
            if (x >= size.x) break;
            vec4 t = texelFetch(uTiles, ivec2(x, y), 0);
            sum += vec3(t.xy * t.z, t.z);
        }
    }
    vec4 add = sum.z > 0.0 ? vec4(sum.xy / sum.z, 1.0, 0.0) : vec4(0.0);
    vec4 outV = vec4(old.xyz + add.xyz, 1.0);
    oColor = any(isnan(outV)) || any(isinf(outV)) ? vec4(0.0, 0.0, 0.0, 1.0) : outV;
}
