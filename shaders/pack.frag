// Packs one pyramid level of the current luma for the flow: the luma with its
// horizontal and vertical central differences, clamped at the edges.
uniform sampler2D uLuma;
uniform int uLevel;

layout( location = 0 ) out vec4 oColor;

float lumaAt(ivec2 q, ivec2 mx) {
    return texelFetch(uLuma, clamp(q, ivec2(0), mx), uLevel).r;
}

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 mx = textureSize(uLuma, uLevel) - 1;
    float l = lumaAt(p, mx);
    float gx = 0.5 * (lumaAt(p + ivec2(1, 0), mx) - lumaAt(p - ivec2(1, 0), mx));
    float gy = 0.5 * (lumaAt(p + ivec2(0, 1), mx) - lumaAt(p - ivec2(0, 1), mx));
    oColor = vec4(l, gx, gy, 1.0);
}
