// 3 x 3 median of the flow vectors, x and y taken separately, through a fixed
// network of 19 compare-exchanges.
uniform sampler2D uSrc;

layout( location = 0 ) out vec4 oColor;

void S2(inout vec2 a, inout vec2 b) {
    vec2 lo = min(a, b);
    vec2 hi = max(a, b);
    a = lo;
    b = hi;
}

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 mx = textureSize(uSrc, 0) - 1;
    vec2 p0 = texelFetch(uSrc, clamp(p + ivec2(-1, -1), ivec2(0), mx), 0).xy;
    vec2 p1 = texelFetch(uSrc, clamp(p + ivec2(0, -1), ivec2(0), mx), 0).xy;
    vec2 p2 = texelFetch(uSrc, clamp(p + ivec2(1, -1), ivec2(0), mx), 0).xy;
    vec2 p3 = texelFetch(uSrc, clamp(p + ivec2(-1, 0), ivec2(0), mx), 0).xy;
    vec2 p4 = texelFetch(uSrc, clamp(p, ivec2(0), mx), 0).xy;
    vec2 p5 = texelFetch(uSrc, clamp(p + ivec2(1, 0), ivec2(0), mx), 0).xy;
    vec2 p6 = texelFetch(uSrc, clamp(p + ivec2(-1, 1), ivec2(0), mx), 0).xy;
    vec2 p7 = texelFetch(uSrc, clamp(p + ivec2(0, 1), ivec2(0), mx), 0).xy;
    vec2 p8 = texelFetch(uSrc, clamp(p + ivec2(1, 1), ivec2(0), mx), 0).xy;
    S2(p1, p2); S2(p4, p5); S2(p7, p8);
    S2(p0, p1); S2(p3, p4); S2(p6, p7);
    S2(p1, p2); S2(p4, p5); S2(p7, p8);
    S2(p0, p3); S2(p5, p8); S2(p4, p7);
    S2(p3, p6); S2(p1, p4); S2(p2, p5);
    S2(p4, p7); S2(p4, p2); S2(p6, p4);
    S2(p4, p2);
    oColor = vec4(p4, 0.0, 1.0);
}
